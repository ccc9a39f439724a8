// The page's state as a visitor meets it, in Debian's chromium (SwiftShader,
// headless) through puppeteer-core: choices kept across a reload and across a
// lost WebGL context, presets with values outside a parameter's range, inputs
// the right way up, tapped tempo. Each check looks at what the visitor sees
// (the panel, the frame's pixels) and at what the plugin gets through the
// page's FFGL host.
//
//   CALDRIFT_WEB_ROOT   the folder to serve (default build-web/)
//   CALDRIFT_WEB_KEEP_FRAMES   a folder to keep the checked frames in, as PNGs
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { usePageServer, launch, openPage, renderedFrame, rowsMean, writeFramePng, setInPanel, panelValues, pluginValues,
  loseAndRestoreContext } from './support.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(here, '..', '..', 'build-web'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-web-state-'));
const keep = process.env.CALDRIFT_WEB_KEEP_FRAMES;
const url = (origin, extra = '') => `${origin}/index.html?size=160x90&step=0.03333333333333333&manual${extra}`;

let hasFfmpeg = true;
try { execFileSync('ffmpeg', ['-version'], { stdio: 'ignore' }); } catch (e) { hasFfmpeg = false; }

const site = usePageServer(root, { camera: true });
after(() => fs.rmSync(work, { recursive: true, force: true }));

function keepFrame(image, name) {
  if (keep && hasFfmpeg) { fs.mkdirSync(keep, { recursive: true }); writeFramePng(image, path.join(keep, `${name}.png`)); }
}

// Shares of a frame's pixels: blue flames, red-yellow flames, black.
function census({ pixels }) {
  let blue = 0, hot = 0, black = 0;
  const n = pixels.length / 4;
  for (let i = 0; i < pixels.length; i += 4) {
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    if (b > 120 && b > r + 40) blue++;
    if (r > 150 && r > b + 60 && r >= g) hot++;
    if (Math.max(r, g, b) < 8) black++;
  }
  return { blue: blue / n, hot: hot / n, black: black / n };
}

function assertValues(got, want, what) {
  for (const [name, value] of Object.entries(want)) {
    if (typeof value === 'number') assert.ok(Math.abs(got[name] - value) < 1e-6, `${what}: "${name}" is ${got[name]}, want ${value}`);
    else assert.equal(got[name], value, `${what}: "${name}"`);
  }
}

// A visitor's choices, away from every default: blue flames over black.
const choices = { Style: 'Blue Gas', Background: 'Black', Threshold: 0.3, Wind: -0.5, 'Flame Height': 2, Quality: 'Performance' };

// The frame with those choices: blue flames, no red ones, a black
// background. With the defaults the flames are red and yellow and the demo
// scene shows in grey behind them.
function assertChoicesShow(image, what) {
  const seen = census(image);
  assert.ok(seen.blue > 0.01, `${what}: blue flames (${(100 * seen.blue).toFixed(2)} % of the pixels)`);
  assert.ok(seen.hot < 0.002, `${what}: no red flames (${(100 * seen.hot).toFixed(2)} % of the pixels)`);
  assert.ok(seen.black > 0.5, `${what}: a black background (${(100 * seen.black).toFixed(2)} % of the pixels)`);
}

test('the visitor\'s choices come back after a reload: in the panel, in the plugin and in the picture', async () => {
  const { page, problems } = await openPage(site.browser, url(site.origin));
  const defaults = await pluginValues(page);
  const defaultFrame = await renderedFrame(page, 20);
  keepFrame(defaultFrame, 'defaults');
  const first = census(defaultFrame);
  assert.ok(first.hot > 0.01 && first.black < 0.5, `the defaults: red flames over the grey scene (${JSON.stringify(first)})`);
  for (const [name, value] of Object.entries(choices)) await setInPanel(page, name, value);
  // A slider moved and put back with its "R": kept at its default too.
  await setInPanel(page, 'Swirl', 2.5);
  await page.$eval('.param[data-name="Swirl"] .reset', (b) => b.click());
  const want = { ...defaults, ...choices };

  await page.reload({ waitUntil: 'load' });
  assert.equal(await page.evaluate(() => window.caldrift.ready), true);
  assertValues(await panelValues(page), want, 'the panel after a reload');
  assertValues(await pluginValues(page), want, 'the plugin after a reload');
  const image = await renderedFrame(page, 20);
  keepFrame(image, 'reload-choices');
  assertChoicesShow(image, 'after a reload');

  // "Reset all" is kept as well: the next visit starts from the defaults.
  await page.$eval('#reset-all', (b) => b.click());
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.caldrift.ready);
  assertValues(await panelValues(page), defaults, 'the panel after "Reset all" and a reload');
  assertValues(await pluginValues(page), defaults, 'the plugin after "Reset all" and a reload');

  // The camera is not opened unasked on the next visit, but the page says
  // how to burn it again; after the demo scene is chosen back, it does not.
  const hints = () => page.$$eval('[data-what="camera-hint"]', (boxes) => boxes.length);
  assert.equal(await hints(), 0, 'no camera hint before the camera was chosen');
  await page.select('#input-kind', 'camera');
  await page.waitForFunction(() => window.caldrift.source.kind === 'camera', { timeout: 30000 });
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.caldrift.ready);
  assert.equal(await hints(), 1, 'the camera hint after the camera was chosen');
  assert.equal(await page.evaluate(() => window.caldrift.source.kind), 'demo');
  await page.select('#input-kind', 'demo');
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.caldrift.ready);
  assert.equal(await hints(), 0, 'no camera hint after the demo scene was chosen back');
  assert.deepEqual(problems, []);
  await page.close();
});

test('after a lost and restored WebGL context the fire burns with the visitor\'s choices, as the panel shows', async () => {
  const { page, problems } = await openPage(site.browser, url(site.origin));
  for (const [name, value] of Object.entries(choices)) await setInPanel(page, name, value);
  const want = await pluginValues(page);
  assertValues(want, choices, 'the plugin before the loss');
  assertChoicesShow(await renderedFrame(page, 20), 'before the loss');

  await loseAndRestoreContext(page);
  assertValues(await panelValues(page), want, 'the panel after the restore');
  assertValues(await pluginValues(page), want, 'the plugin after the restore');
  const image = await renderedFrame(page, 20);
  keepFrame(image, 'restored-choices');
  assertChoicesShow(image, 'after the restore');
  assert.deepEqual(problems.filter((p) => !/CONTEXT_LOST_WEBGL/.test(p)), []);
  await page.close();
});

test('a preset value outside a parameter\'s range is set to the nearer end of the range, and said', async () => {
  // [name, value in the preset, value the plugin must get]
  const cases = [
    ['Threshold', -0.5, 0], ['Emission', 7, 3], ['Flame Height', 0, 0.2], ['Speed', 10, 2.5], ['Wind', -3, -1],
    ['Spark Size', 0.1, 0.3], ['Glow', 1e9, 2], ['Smoke', -1e9, 0],
    // Inside or on the ends: unchanged, nothing said.
    ['Intensity', 1.5, 1.5], ['Heat Haze', 1, 1], ['Turbulence', 0, 0],
  ];
  const { page, problems } = await openPage(site.browser, url(site.origin));
  const info = await page.evaluate(() => window.caldrift.lib.info);
  const file = path.join(work, 'outside.json');
  fs.writeFileSync(file, JSON.stringify({ format: 'caldrift-preset', version: 1, plugin: { name: info.name, id: info.uniqueId },
    parameters: Object.fromEntries(cases.map(([name, value]) => [name, value])) }));
  await (await page.$('#preset-file')).uploadFile(file);
  await page.waitForSelector('[data-what="preset-loaded"]');
  const want = Object.fromEntries(cases.map(([name, , value]) => [name, value]));
  assertValues(await pluginValues(page), want, 'the plugin');
  assertValues(await panelValues(page), want, 'the panel');
  const notes = await page.$$eval('[data-what="preset-note"]', (boxes) => boxes.map((b) => b.firstChild.textContent));
  for (const [name, value, set] of cases) {
    const said = notes.filter((n) => n.startsWith(`"${name}":`));
    if (value === set) assert.deepEqual(said, [], `"${name}" is inside its range`);
    else assert.ok(said.length === 1 && said[0].endsWith(`; set to ${set}`), `"${name}": said ${JSON.stringify(said)}`);
  }
  // Kept for the next visit as set.
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('caldrift.preset')));
  assertValues(kept.parameters, want, 'the kept choices');
  assert.deepEqual(problems, []);
  await page.close();
});

// ---- inputs ----

// Three bands, top to bottom: red, green, blue; the same across the width,
// so a mirrored camera shows them alike.
const bands = [[220, 40, 40], [40, 200, 60], [40, 60, 220]];
const [inputWidth, inputHeight] = [160, 90];
function bandPicture() {
  const raw = Buffer.alloc(inputWidth * inputHeight * 3);
  for (let y = 0; y < inputHeight; y++) {
    const colour = bands[Math.floor(y * bands.length / inputHeight)];
    for (let x = 0; x < inputWidth; x++) raw.set(colour, (y * inputWidth + x) * 3);
  }
  const file = path.join(work, 'bands.rgb');
  fs.writeFileSync(file, raw);
  return file;
}
// The picture in a file format: a PNG, a looping WebM and a camera's Y4M.
function bandFile(extension, args) {
  const file = path.join(work, `bands.${extension}`);
  if (!fs.existsSync(file))
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${inputWidth}x${inputHeight}`,
      ...args, '-i', bandPicture(), ...(extension === 'png' ? [] : ['-frames:v', '60', '-r', '30', '-pix_fmt', 'yuv420p']), file]);
  return file;
}

// The input alone in the output: the "Original" background, and no
// flames, glow, smoke, sparks or haze over it.
const inputAlone = { Background: 'Original', Intensity: 0, Glow: 0, Smoke: 0, Sparks: 0, 'Heat Haze': 0 };

// Each band of the output holds the input's band at the same height
// (the rows next to a band's edges left out: the picture is filtered).
function assertBands(image, what, tolerance) {
  const rows = image.height / bands.length;
  bands.forEach((colour, i) => {
    const seen = rowsMean(image, Math.round(i * rows + 4), Math.round((i + 1) * rows - 4));
    const far = Math.max(...seen.map((v, c) => Math.abs(v - colour[c])));
    assert.ok(far <= tolerance, `${what}: band ${i + 1} from the top is (${seen.map(Math.round)}), want (${colour}) within ${tolerance}`);
  });
}

// Waits for the input's first frame in the input texture: the page takes a
// video or camera as its input once a frame of it has been presented
// (requestVideoFrameCallback), and a frame drawn after that uploads it.
async function waitForInput(page, kind) {
  await page.waitForFunction((kind) => {
    const c = window.caldrift;
    if (c.source.kind !== kind) return false;
    c.renderFrames(1);
    return c.input.from === kind && c.input.width > 0;
  }, { timeout: 120000, polling: 200 }, kind);
}

test('camera, picture and video come in the right way up', { skip: !hasFfmpeg && 'no ffmpeg to make the inputs' }, async () => {
  const cases = [
    { kind: 'picture', file: () => bandFile('png', []), tolerance: 6 },
    { kind: 'video', file: () => bandFile('webm', ['-stream_loop', '59']), tolerance: 24 },
    { kind: 'camera', file: () => bandFile('y4m', ['-stream_loop', '59']), tolerance: 24 },
  ];
  for (const c of cases) {
    const file = c.file();
    const browser = c.kind === 'camera'
      ? await launch({ camera: true, extra: [`--use-file-for-fake-video-capture=${file}`] }) : null;
    try {
      const { page, problems } = await openPage(browser ? browser.browser : site.browser, url(site.origin));
      for (const [name, value] of Object.entries(inputAlone)) await setInPanel(page, name, value);
      if (c.kind === 'camera') await page.select('#input-kind', 'camera');
      else await (await page.$('#file-input')).uploadFile(file);
      await waitForInput(page, c.kind);
      const image = await renderedFrame(page, 3);
      keepFrame(image, `input-${c.kind}`);
      assertBands(image, c.kind, c.tolerance);
      assert.deepEqual(problems, [], c.kind);
      await page.close();
    } finally {
      if (browser) await browser.close();
    }
  }
});

test('a video becomes the input only once a frame of it is presented; until then the demo scene stays', { skip: !hasFfmpeg && 'no ffmpeg to make the video' }, async () => {
  // The browser's frame callbacks held back until the test lets them through.
  const { page, problems } = await openPage(site.browser, url(site.origin), { before: () => {
    const ask = HTMLVideoElement.prototype.requestVideoFrameCallback;
    window.held = [];
    HTMLVideoElement.prototype.requestVideoFrameCallback = function (f) { window.held.push([this, f]); return 1; };
    window.release = () => { for (const [video, f] of window.held.splice(0)) ask.call(video, f); };
    // Every video the page plays.
    const play = HTMLMediaElement.prototype.play;
    window.videos = [];
    HTMLMediaElement.prototype.play = function () { window.videos.push(this); return play.call(this); };
  } });
  for (const [name, value] of Object.entries(inputAlone)) await setInPanel(page, name, value);
  await (await page.$('#file-input')).uploadFile(bandFile('webm', ['-stream_loop', '59']));
  // The video has data and plays, and frames go on: still the demo scene.
  await page.waitForFunction(() => window.videos.length > 0 && window.videos[0].readyState >= 2 && window.videos[0].currentTime > 0,
    { timeout: 120000, polling: 200 });
  const before = await page.evaluate(() => { window.caldrift.renderFrames(2); return [window.caldrift.source.kind, window.caldrift.input.from]; });
  assert.deepEqual(before, ['demo', 'demo'], 'no video before a frame of it is presented');
  await page.evaluate(() => window.release());
  await waitForInput(page, 'video');
  assertBands(await renderedFrame(page, 3), 'the video once presented', 24);
  assert.deepEqual(problems, []);
  await page.close();
});

test('after a lost and restored WebGL context a picture input shows again', { skip: !hasFfmpeg && 'no ffmpeg to make the picture' }, async () => {
  const { page, problems } = await openPage(site.browser, url(site.origin));
  for (const [name, value] of Object.entries(inputAlone)) await setInPanel(page, name, value);
  await (await page.$('#file-input')).uploadFile(bandFile('png', []));
  await waitForInput(page, 'picture');
  assertBands(await renderedFrame(page, 3), 'before the loss', 6);
  await loseAndRestoreContext(page);
  const image = await renderedFrame(page, 3);
  keepFrame(image, 'restored-picture');
  assertBands(image, 'after the restore', 6);
  assert.deepEqual(problems.filter((p) => !/CONTEXT_LOST_WEBGL/.test(p)), []);
  await page.close();
});

// ---- tempo ----

test('tapped tempo: the plugin gets 60 over the mean interval between the taps as its BPM', async () => {
  const { page, problems } = await openPage(site.browser, url(site.origin));
  // The page's clock in the visitor's hands, and the BPM of each
  // setBeatInfo (code 38) the plugin gets.
  await page.evaluate(() => {
    const c = window.caldrift, m = c.lib.module, plugMain = m._plugMain;
    window.tapClock = 0;
    performance.now = () => window.tapClock * 1000;
    c.beatsGiven = [];
    m._plugMain = (answer, code, input, instance) => {
      if (code === 38) { const info = m.HEAPU32[input >> 2] >> 2; c.beatsGiven.push(m.HEAPF32[info]); }
      return plugMain(answer, code, input, instance);
    };
  });
  // [tap times in seconds, the BPM after them]; each row starts more than
  // two seconds after the last, so it starts over.
  const cases = [
    [[10, 10.4, 10.8, 11.2], 150],
    [[20, 20.25], 240],
    [[30, 31.5], 40],
    // Only the last eight taps count: seven intervals of 0.6 s.
    [[40, 40.1, 40.2, 40.8, 41.4, 42, 42.6, 43.2, 43.8, 44.4], 100],
    // A pause of more than two seconds starts over.
    [[50, 50.5, 53, 53.75, 54.5], 80],
    // One tap alone keeps the BPM.
    [[60], 80],
    // Faster than 300 BPM: 300.
    [[70, 70.1], 300],
  ];
  let keyboard = false;
  for (const [times, bpm] of cases) {
    for (const t of times) {
      await page.evaluate((t) => { window.tapClock = t; }, t);
      // Alternately the "Tap" button and the T key.
      if (keyboard) await page.keyboard.press('t');
      else await page.$eval('#tap', (b) => b.click());
      keyboard = !keyboard;
    }
    const given = await page.evaluate(() => { window.caldrift.renderFrames(1); return window.caldrift.beatsGiven.at(-1); });
    assert.ok(Math.abs(given - bpm) < 1e-3, `taps at ${times.join(', ')} s: the plugin got ${given} BPM, want ${bpm}`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
