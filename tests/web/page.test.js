// The page in Debian's chromium, headless, through puppeteer-core. GL path
// of every case: SwiftShader (--enable-unsafe-swiftshader), WebGL2 on the
// CPU, so no GPU and no display are needed; sizes are small because of it.
//
//   CALDRIFT_WEB_ROOT   the folder to serve (default build-web/)
//   CALDRIFT_RENDER     caldrift-render, for the reference frame (default build/tools/render/caldrift-render)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { usePageServer, launch, openPage, renderedFrame as frame } from './support.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(repo, 'build-web'));
const renderer = process.env.CALDRIFT_RENDER || path.join(repo, 'build', 'tools', 'render', 'caldrift-render');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-web-test-'));

const site = usePageServer(root, { camera: true });
after(() => fs.rmSync(work, { recursive: true, force: true }));

const theTwenty = [
  ['Fire', 'Style', 'combo', 'Classic Fire'], ['Fire', 'Source Mode', 'combo', 'Motion'],
  ['Fire', 'Threshold', 'slider', 0.65], ['Fire', 'Emission', 'slider', 1], ['Fire', 'Flame Height', 'slider', 1],
  ['Fire', 'Turbulence', 'slider', 1], ['Fire', 'Swirl', 'slider', 1], ['Fire', 'Flame Detail', 'slider', 0.8],
  ['Fire', 'Speed', 'slider', 1], ['Fire', 'Wind', 'slider', 0],
  ['Sparks & Glow', 'Sparks', 'slider', 0.6], ['Sparks & Glow', 'Spark Size', 'slider', 1], ['Sparks & Glow', 'Smoke', 'slider', 0.15],
  ['Sparks & Glow', 'Glow', 'slider', 0.55], ['Sparks & Glow', 'Heat Haze', 'slider', 0.4], ['Sparks & Glow', 'Intensity', 'slider', 1],
  ['Output', 'Background', 'combo', 'Black & White'], ['Output', 'Quality', 'combo', 'Balanced'],
  ['Output', 'Burst', 'button', null], ['Output', 'Clear Fire', 'button', null],
];

// The panel as a visitor sees it: section, name, widget and shown value.
async function panel(page) {
  return page.evaluate(() => {
    const rows = [];
    let section = '';
    for (const node of document.getElementById('parameters').children) {
      if (node.tagName === 'H3') { section = node.textContent; continue; }
      const control = node.querySelector('input, select, button:not(.reset)');
      let value = null;
      if (node.dataset.kind === 'combo') value = control.options[control.selectedIndex].textContent;
      else if (node.dataset.kind === 'slider') value = Number(control.value);
      rows.push([section, node.dataset.name, node.dataset.kind, value]);
    }
    return rows;
  });
}

function assertDefaults(rows) {
  assert.equal(rows.length, 20);
  rows.forEach((row, i) => {
    const [section, name, kind, value] = theTwenty[i];
    assert.deepEqual(row.slice(0, 3), [section, name, kind], `row ${i + 1}`);
    if (typeof value === 'number') assert.ok(Math.abs(row[3] - value) < 1e-6, `${name}: ${row[3]}, want ${value}`);
    else assert.equal(row[3], value, name);
  });
}

// Fire's colours: hot (red well above blue and green) and blue flames.
function census({ pixels }) {
  let hot = 0, blue = 0;
  const n = pixels.length / 4;
  for (let i = 0; i < pixels.length; i += 4) {
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    if (r > 150 && r > b + 60 && r >= g) hot++;
    if (b > 120 && b > r + 40) blue++;
  }
  return { hot: hot / n, blue: blue / n };
}

function writePng(image, file) {
  // Through ffmpeg: raw RGBA rows, bottom-up, flipped into a PNG.
  const raw = path.join(work, 'frame.rgba');
  fs.writeFileSync(raw, image.pixels);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${image.width}x${image.height}`,
    '-i', raw, '-vf', 'vflip', file]);
}

// WebGL calls that wait for the GPU process to answer (a read-back, an
// error or status query): counted in window.syncCalls while window.countSync is on.
const countSyncCalls = () => {
  window.syncCalls = {};
  const P = WebGL2RenderingContext.prototype;
  for (const name of ['readPixels', 'getError', 'finish', 'clientWaitSync', 'getBufferSubData', 'getQueryParameter', 'getSyncParameter',
    'checkFramebufferStatus', 'getShaderParameter', 'getProgramParameter', 'getUniformLocation', 'getAttribLocation', 'getTexParameter',
    'getFramebufferAttachmentParameter', 'getRenderbufferParameter', 'getActiveUniform']) {
    const f = P[name];
    P[name] = function (...a) { if (window.countSync) window.syncCalls[name] = (window.syncCalls[name] || 0) + 1; return f.apply(this, a); };
  }
};

test('the page loads without a console error and shows the twenty parameters in order, with kinds and defaults', async () => {
  const { page, problems, started } = await openPage(site.browser, `${site.origin}/index.html?size=160x90&step=0.0333333333333333&manual`,
    { before: countSyncCalls });
  assert.equal(started, true);
  assertDefaults(await panel(page));
  // Each slider's shown value is the plugin's own display text.
  const threshold = await page.$eval('.param[data-name="Threshold"] .value', (e) => e.textContent);
  assert.equal(threshold, '0.65');
  // A slider moved and a menu changed; "R" puts one back, "Reset all" the rest.
  await page.$eval('.param[data-name="Threshold"] input', (e) => { e.value = '0.2'; e.dispatchEvent(new Event('input')); });
  await page.select('.param[data-name="Background"] select', '4');
  const moved = await page.evaluate(() => [window.caldrift.instance.get('Threshold'), window.caldrift.instance.get('Background')]);
  assert.ok(Math.abs(moved[0] - 0.2) < 1e-6 && moved[1] !== 1, `moved: ${moved}`);
  assert.equal(await page.$eval('.param[data-name="Threshold"] .value', (e) => e.textContent), '0.20');
  await page.click('.param[data-name="Threshold"] .reset');
  assert.ok(Math.abs(await page.evaluate(() => window.caldrift.instance.get('Threshold')) - 0.65) < 1e-6);
  await page.click('#reset-all');
  assertDefaults(await panel(page));
  const one = await frame(page, 3);
  assert.ok(one.pixels.some((v, i) => i % 4 !== 3 && v > 10), 'the first frames draw something');
  // Steady frames wait for nothing: no read-back, no error or status query.
  const waits = await page.evaluate(() => { window.countSync = true; window.caldrift.renderFrames(4); window.countSync = false; return window.syncCalls; });
  assert.deepEqual(waits, {}, 'WebGL calls that wait for the GPU in four steady frames');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the demo scene at a fixed step matches caldrift-render\'s frame of it', { skip: !fs.existsSync(renderer) && `no ${renderer}` }, async () => {
  // 31 frames at 1/30 s, 320x180, the scene from a second before its start:
  // caldrift-render's single frame after one second of pre-roll.
  const reference = path.join(work, 'reference.png');
  execFileSync(renderer, ['-o', reference, '--size', '320x180', '--fps', '30', '--preroll', '1', '--quiet', '--force']);
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', reference, '-vf', 'vflip', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=320x180&step=0.03333333333333333&demo-start=-30&manual`);
  const web = await frame(page, 31);
  writePng(web, path.join(work, 'web-demo.png'));
  if (process.env.CALDRIFT_WEB_KEEP) fs.copyFileSync(path.join(work, 'web-demo.png'), process.env.CALDRIFT_WEB_KEEP);
  // The PNG holds straight alpha; the canvas premultiplied colour.
  let sum = 0, far = 0, count = 0;
  for (let i = 0; i < raw.length; i += 4) {
    const a = raw[i + 3] / 255;
    for (let c = 0; c < 3; c++) {
      const d = Math.abs(raw[i + c] * a - web.pixels[i + c]);
      sum += d; count++;
      if (d > 64) far++;
    }
  }
  const mean = sum / count, farShare = far / count;
  console.log(`demo frame 31 against caldrift-render: mean difference ${mean.toFixed(2)} levels, ${(100 * farShare).toFixed(2)} % of channels more than 64 apart`);
  assert.ok(mean < 6, `mean difference ${mean}`);
  assert.ok(farShare < 0.03, `${farShare} of channels far apart`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('with the fake camera, fire rises over the camera picture', async () => {
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=320x180`);
  await page.select('#input-kind', 'camera');
  await page.waitForFunction(() => window.caldrift.source.kind === 'camera' && window.caldrift.input.width > 0, { timeout: 60000 });
  const start = await page.evaluate(() => window.caldrift.frameIndex);
  await page.waitForFunction((n) => window.caldrift.frameIndex >= n, { timeout: 240000, polling: 250 }, start + 24);
  // The camera picture alone, and the output over it (in one task, so the
  // canvas still holds the frame).
  const seen = await page.evaluate(() => {
    const video = window.caldrift.source.element;
    const c = document.createElement('canvas');
    c.width = 320; c.height = 180;
    const g = c.getContext('2d');
    g.drawImage(video, 0, 0, 320, 180);
    const camera = g.getImageData(0, 0, 320, 180).data;
    window.caldrift.renderFrames(1);
    const out = window.caldrift.readPixels().pixels;
    return { camera: Array.from(camera), out: Array.from(out) };
  });
  const camera = census({ pixels: seen.camera }), out = census({ pixels: seen.out });
  console.log(`fake camera: ${(100 * camera.hot).toFixed(2)} % fire-coloured pixels alone, ${(100 * out.hot).toFixed(2)} % with the fire`);
  assert.ok(out.hot > camera.hot + 0.01, 'fire covers at least 1 % more of the picture');
  // The camera is still there beneath: the default background is its black-and-white copy.
  let grey = 0;
  for (let i = 0; i < seen.out.length; i += 4) if (seen.out[i] > 40 && Math.abs(seen.out[i] - seen.out[i + 2]) < 8) grey++;
  assert.ok(grey / (seen.out.length / 4) > 0.2, 'the camera picture shows in grey around the fire');
  fs.writeFileSync(path.join(work, 'camera.json'), '');
  if (process.env.CALDRIFT_WEB_SCREENSHOT) await page.screenshot({ path: process.env.CALDRIFT_WEB_SCREENSHOT });
  assert.deepEqual(problems, []);
  await page.close();
});

test('"Blue Gas" turns the flames blue, and a preset written by caldrift-live loads with its values', async () => {
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=160x90&step=0.03333333333333333&manual`);
  const classic = census(await frame(page, 20));
  const blueGas = await page.$eval('.param[data-name="Style"] select', (s) => [...s.options].find((o) => o.textContent === 'Blue Gas').value);
  await page.select('.param[data-name="Style"] select', blueGas);
  const style = await page.$eval('.param[data-name="Style"] select', (s) => s.options[s.selectedIndex].textContent);
  assert.equal(style, 'Blue Gas');
  const blue = census(await frame(page, 8));
  console.log(`Classic Fire: ${(100 * classic.hot).toFixed(1)} % hot, ${(100 * classic.blue).toFixed(1)} % blue; Blue Gas: ${(100 * blue.hot).toFixed(1)} % hot, ${(100 * blue.blue).toFixed(1)} % blue`);
  assert.ok(classic.hot > 0.01 && classic.blue < 0.002, 'classic flames are red and yellow');
  assert.ok(blue.blue > 0.01 && blue.hot < classic.hot / 4, 'blue gas flames are blue');

  // caldrift-live's file, through the page's own "Load preset" input.
  const file = path.join(here, 'fixtures', 'live-preset.json');
  const preset = JSON.parse(fs.readFileSync(file, 'utf8'));
  await page.evaluate(() => document.querySelector('.param[data-name="Style"] .reset').click());
  const input = await page.$('#preset-file');
  await input.uploadFile(file);
  await page.waitForSelector('[data-what="preset-loaded"]');
  const values = await page.evaluate(() => {
    const c = window.caldrift;
    const out = {};
    for (const p of c.lib.parameters) {
      if (p.type === 1) continue;
      const v = c.instance.getIndex(p.index);
      out[p.name] = p.type === 11 ? p.options[p.optionValues.indexOf(v)] : v;
    }
    return out;
  });
  for (const [name, want] of Object.entries(preset.parameters)) {
    if (typeof want === 'number') assert.ok(Math.abs(values[name] - want) < 1e-6, `${name}: ${values[name]}, want ${want}`);
    else assert.equal(values[name], want, name);
  }
  // Kept for the next visit, and saved back in the same format.
  const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('caldrift.preset')));
  assert.deepEqual(kept.parameters, preset.parameters);
  assert.deepEqual(kept.plugin, preset.plugin);
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.caldrift.ready);
  assert.equal(await page.$eval('.param[data-name="Wind"] .value', (e) => e.textContent), '-0.25');
  assert.deepEqual(problems, []);
  await page.close();
});

// The page's finished recording, saved as `name` in the test's folder:
// the download's file name and what ffprobe reads of it.
async function savedRecording(page, name) {
  const data = await page.evaluate(async () => {
    const bytes = new Uint8Array(await window.caldrift.recording.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { bytes: btoa(text), name: document.getElementById('download').download };
  });
  const file = path.join(work, name);
  fs.writeFileSync(file, Buffer.from(data.bytes, 'base64'));
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]).toString());
  return { file, name: data.name, size: data.bytes.length, probe };
}

test('a recording is a WebM that ffprobe reads, at the output\'s size', async () => {
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=160x90`);
  await page.click('#record');
  const first = await page.evaluate(() => window.caldrift.frameIndex);
  await page.waitForFunction((n) => window.caldrift.frameIndex > n + 6 && window.caldrift.recordedBytes > 0,
    { timeout: 120000, polling: 250 }, first);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  await page.click('#record');
  await page.waitForSelector('#download:not([hidden])');
  const { file, name, size, probe } = await savedRecording(page, 'recording.webm');
  assert.match(name, /^caldrift-.*\.webm$/);
  assert.ok(size > 0, 'the recording holds data');
  const video = probe.streams.find((s) => s.codec_type === 'video');
  assert.ok(video, 'a video stream');
  assert.match(video.codec_name, /^vp[89]$/);
  assert.deepEqual([video.width, video.height], [160, 90]);
  assert.match(probe.format.format_name, /webm/);
  // It decodes to the end.
  execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('"Photo" where files cannot be shared (most desktop browsers) downloads a PNG of the frame', async () => {
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=160x90&step=0.03333333333333333&manual`,
    { before: () => { navigator.canShare = () => false; } });
  // Downloads into a folder of the test's own, as the browser saves them.
  const folder = fs.mkdtempSync(path.join(work, 'downloads-'));
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder, browserContextId: page.browserContext().id });
  await page.evaluate(() => window.caldrift.renderFrames(6));
  await page.click('#photo');
  await page.waitForSelector('[data-what="photo"]', { timeout: 60000 });
  assert.equal(await page.$eval('#share', (b) => b.hidden), true, 'no "Share" where files cannot be shared');
  // The file, once the browser has written it whole (no partial download left).
  const saved = () => fs.readdirSync(folder).filter((f) => !f.endsWith('.crdownload'));
  const started = Date.now();
  while (!(saved().length && fs.readdirSync(folder).length === saved().length) && Date.now() - started < 60000) await new Promise((resolve) => setTimeout(resolve, 100));
  const [name] = saved();
  assert.ok(name, 'a file was downloaded');
  const png = fs.readFileSync(path.join(folder, name));
  const taken = await page.evaluate(() => [window.caldrift.photo.name, window.caldrift.photo.size]);
  assert.deepEqual([name, png.length], taken, 'the photo taken is the file saved');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], 'PNG bytes');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [160, 90], 'at the size drawn');
  // The frame in it: fire over the demo scene, not an empty canvas.
  const rgba = execFileSync('ffmpeg', ['-v', 'error', '-i', path.join(folder, name), '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
  assert.ok(census({ pixels: rgba }).hot > 0.01, 'fire in the photo');
  assert.deepEqual(problems, []);
  await page.close();
});

test('each bad input gets its message, without an exception, and the page goes on', async () => {
  const fixtures = path.join(work, 'bad');
  fs.mkdirSync(fixtures, { recursive: true });
  fs.writeFileSync(path.join(fixtures, 'notes.png'), 'this is text, not a picture\n');
  fs.writeFileSync(path.join(fixtures, 'notes.txt'), 'plain text\n');
  fs.writeFileSync(path.join(fixtures, 'broken.json'), '{"format": "caldrift-preset", "parameters": ');
  fs.writeFileSync(path.join(fixtures, 'other.json'), JSON.stringify({ format: 'someone-else', parameters: { Style: 'Blue Gas' } }));
  const url = `${site.origin}/index.html?size=160x90&step=0.03333333333333333&manual`;
  const cases = [
    { name: 'no WebGL2', what: 'no-webgl2', text: /no WebGL2/, before: () => {
      const get = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) { return kind === 'webgl2' ? null : get.call(this, kind, ...rest); };
    } },
    { name: 'no float render targets', what: 'no-float-targets', text: /float/, before: () => {
      // Half floats would do (tests/web/phone.test.js): neither is there.
      const get = WebGL2RenderingContext.prototype.getExtension;
      WebGL2RenderingContext.prototype.getExtension = function (name) { return /^EXT_color_buffer_(half_)?float$/.test(name) ? null : get.call(this, name); };
    } },
    { name: 'a file that is no picture (named .png)', what: 'bad-file', text: /"notes\.png" is not a picture or video/, upload: ['#file-input', 'notes.png'] },
    { name: 'a file that is no picture or video', what: 'bad-file', text: /"notes\.txt" is not a picture or video/, upload: ['#file-input', 'notes.txt'] },
    { name: 'a preset that is no JSON', what: 'bad-preset', text: /"broken\.json" is not valid JSON.*nothing was changed/, upload: ['#preset-file', 'broken.json'] },
    { name: 'a preset of another format', what: 'bad-preset', text: /"other\.json" is not a preset.*"someone-else"/, upload: ['#preset-file', 'other.json'] },
    { name: 'a lost WebGL context, restored', what: 'context-restored', text: /restored/, act: async (page) => {
      await page.evaluate(() => {
        const lose = window.caldrift.gl.getExtension('WEBGL_lose_context');
        lose.loseContext();
        setTimeout(() => lose.restoreContext(), 300);
      });
    }, after: async (page) => {
      const image = await frame(page, 6);
      assert.ok(image.pixels.some((v, i) => i % 4 !== 3 && v > 10), 'frames are drawn again');
    } },
  ];
  for (const c of cases) {
    const page = await (await site.browser.createBrowserContext()).newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error' && !/WebGL: CONTEXT_LOST_WEBGL|GL_INVALID/.test(m.text())) problems.push(`console: ${m.text()}`); });
    if (c.before) await page.evaluateOnNewDocument(c.before);
    await page.goto(url, { waitUntil: 'load' });
    await page.evaluate(() => window.caldrift.ready);
    const valuesBefore = await page.evaluate(() => window.caldrift.instance && JSON.stringify([...window.caldrift.values]));
    if (c.upload) await (await page.$(c.upload[0])).uploadFile(path.join(fixtures, c.upload[1]));
    if (c.act) await c.act(page);
    await page.waitForSelector(`[data-what="${c.what}"]`, { timeout: 60000 });
    const text = await page.$eval(`[data-what="${c.what}"]`, (e) => e.textContent);
    assert.match(text, c.text, c.name);
    if (c.upload) {
      assert.equal(await page.evaluate(() => JSON.stringify([...window.caldrift.values])), valuesBefore, `${c.name}: values unchanged`);
      assert.equal(await page.evaluate(() => window.caldrift.source.kind), 'demo', `${c.name}: the demo scene goes on`);
    }
    if (c.after) await c.after(page);
    assert.deepEqual(problems, [], c.name);
    await page.close();
  }
});

test('a refused camera and a missing one are said, and the demo scene goes on', async () => {
  for (const [name, extra, text] of [
    ['refused', ['--use-fake-device-for-media-stream', '--deny-permission-prompts'], /refused/],
    ['missing', ['--use-fake-ui-for-media-stream'], /No camera could be opened/],
  ]) {
    const other = await launch({ extra });
    try {
      const { page, problems } = await openPage(other.browser, `${site.origin}/index.html?size=160x90&step=0.03333333333333333&manual`);
      await page.select('#input-kind', 'camera');
      await page.waitForSelector('[data-what="camera"]', { timeout: 30000 });
      assert.match(await page.$eval('[data-what="camera"]', (e) => e.textContent), text, name);
      assert.equal(await page.evaluate(() => window.caldrift.source.kind), 'demo', name);
      assert.equal(await page.$eval('#input-kind', (s) => s.value), 'demo', name);
      const image = await frame(page, 2);
      assert.ok(image.pixels.some((v, i) => i % 4 !== 3 && v > 10), `${name}: the demo scene still burns`);
      assert.deepEqual(problems, [], name);
    } finally {
      await other.close();
    }
  }
});

test('while a recording runs the size drawn stays, though the frames have room to grow; after it the size grows', async () => {
  // A small window. Frames told to take 33 ms (window.caldriftFrameSeconds:
  // neither slow nor with room) keep the size governor's first size, half
  // the canvas's box, until the recording runs; then 10 ms: room to spare.
  const small = { viewport: { width: 320, height: 180 }, userAgent: await site.browser.userAgent() };
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html`, { emulated: small, before: () => { window.caldriftFrameSeconds = 0.033; } });
  // (The touch layout at this width: "Record" is in the closed sheet, pressed as its handler sees it.)
  const box = await page.$eval('#output', (e) => [e.clientWidth, e.clientHeight]);
  const first = box.map((n) => Math.round(n / 2));
  await page.$eval('#record', (b) => b.click());
  await page.waitForFunction(() => window.caldrift.recordedBytes > 0, { timeout: 120000, polling: 100 });
  // Every size drawn from here on, frame by frame.
  await page.evaluate(() => {
    const canvas = document.getElementById('output');
    window.sizes = new Set();
    window.roomFrom = [performance.now(), window.caldrift.frameIndex];
    window.caldriftFrameSeconds = 0.01;
    const watch = () => { window.sizes.add(`${canvas.width}x${canvas.height}`); if (!window.stopWatching) requestAnimationFrame(watch); };
    requestAnimationFrame(watch);
  });
  // Frames with room for more than two of the governor's windows (3 s each).
  await page.waitForFunction(() => performance.now() - window.roomFrom[0] > 7000 && window.caldrift.frameIndex - window.roomFrom[1] >= 20,
    { timeout: 300000, polling: 200 });
  await page.$eval('#record', (b) => b.click());
  await page.waitForSelector('#download:not([hidden])');
  const during = await page.evaluate(() => [...window.sizes]);
  assert.deepEqual(during, [first.join('x')], 'one size while recording');
  const { probe } = await savedRecording(page, 'held.webm');
  const video = probe.streams.find((s) => s.codec_type === 'video');
  assert.deepEqual([video.width, video.height], first, 'the recording at the size held');
  // Once it stops, the room the frames have is used.
  await page.waitForFunction((w) => document.getElementById('output').width > w, { timeout: 300000, polling: 200 }, first[0]);
  await page.evaluate(() => { window.stopWatching = true; });
  assert.deepEqual(problems, []);
  await page.close();
});

test('a visitor who burned the camera last time is told how to again, and the camera stays off until chosen; after the demo scene, no word of it', async () => {
  // The notes stay (window.caldriftNoteSeconds) however slow the machine.
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=160x90&step=0.03333333333333333&manual`,
    { before: () => { window.caldriftNoteSeconds = 3600; } });
  const hint = () => page.$$eval('[data-what="camera-hint"]', (m) => m.map((e) => e.textContent));
  assert.deepEqual(await hint(), [], 'no word of the camera on a first visit');
  await page.select('#input-kind', 'camera');
  await page.waitForFunction(() => window.caldrift.source.kind === 'camera', { timeout: 120000 });
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.caldrift.ready);
  const [said] = await hint();
  assert.match(said || '', /^Choose "Camera" under Input to burn your camera again\./, 'the camera hint');
  assert.deepEqual(await page.evaluate(() => [window.caldrift.source.kind, document.getElementById('input-kind').value]), ['demo', 'demo'],
    'the camera is not opened without a choice');
  await page.select('#input-kind', 'demo');
  await page.reload({ waitUntil: 'load' });
  await page.evaluate(() => window.caldrift.ready);
  assert.deepEqual(await hint(), [], 'no word of the camera after the demo scene was chosen');
  assert.deepEqual(problems, []);
  await page.close();
});
