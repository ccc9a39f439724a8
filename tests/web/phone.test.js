// The page on a phone (390x844 CSS pixels, touch, device pixel ratio 2) and
// turned (844x390), in Debian's chromium through puppeteer-core, WebGL on
// SwiftShader. The output is drawn at a fraction of the canvas's box
// (?size=, scaled to it) where the picture's content is not what is tested:
// SwiftShader takes seconds per frame at the phone's full size.
//
//   CALDRIFT_WEB_ROOT   the folder to serve (default build-web/)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { usePageServer, serve, launch, renderedFrame } from './support.js';
import { phone, openPhone } from './phone.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(here, '..', '..', 'build-web'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-phone-test-'));
const step = 'step=0.03333333333333333';

const site = usePageServer(root);
after(() => fs.rmSync(work, { recursive: true, force: true }));

// A PNG as RGBA rows, top row first (through ffmpeg), at its own size or scaled.
function decodePng(png, size = null) {
  const file = path.join(work, `decode-${process.hrtime.bigint()}.png`);
  fs.writeFileSync(file, png);
  const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', file]).toString()).streams[0];
  const [width, height] = size || [probe.width, probe.height];
  const scale = size ? ['-vf', `scale=${width}:${height}:flags=area`] : [];
  const pixels = execFileSync('ffmpeg', ['-v', 'error', '-i', file, ...scale, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'], { maxBuffer: 1 << 28 });
  fs.rmSync(file);
  return { width, height, pixels, codec: probe.codec_name, source: [probe.width, probe.height] };
}

// The share of fire-coloured pixels (hot: red well above blue and green).
function hotShare(pixels) {
  let hot = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const [r, g, b] = [pixels[i], pixels[i + 1], pixels[i + 2]];
    if (r > 150 && r > b + 60 && r >= g) hot++;
  }
  return hot / (pixels.length / 4);
}

// n frames now, then the canvas's pixels, top row first.
async function frame(page, n) {
  const { width, height, pixels: bottomUp } = await renderedFrame(page, n);
  const row = width * 4, pixels = Buffer.alloc(bottomUp.length);
  for (let y = 0; y < height; y++) bottomUp.copy(pixels, (height - 1 - y) * row, y * row, (y + 1) * row);
  return { width, height, pixels };
}

const box = (page, selector) => page.$eval(selector, (e) => { const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; });
const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];
async function tap(page, selector) { const [x, y] = centre(await box(page, selector)); await page.touchscreen.tap(x, y); }
// A tap's click comes a moment after the touch: waits (up to 5 s) for what it does.
const until = (page, f, ...args) => page.waitForFunction(f, { timeout: 5000, polling: 20 }, ...args).then(() => true, () => false);
const settle = (ms = 300) => new Promise((resolve) => setTimeout(resolve, ms));
const near = (i, v) => Math.abs(window.caldrift.instance.getIndex(i) - v) < 1e-6;
// A tap that Chromium's gesture detection, slowed by a busy machine, may
// take for the second of a double tap right after a drag: tapped again (up
// to three times) until what it does is done.
async function tapUntil(page, selector, f, ...args) {
  for (let i = 0; i < 3; i++) {
    await tap(page, selector);
    if (await page.waitForFunction(f, { timeout: 1500, polling: 20 }, ...args).then(() => true, () => false)) return true;
  }
  return false;
}
const sheetOpen = (page) => page.$eval('#panel', (p) => !p.classList.contains('hidden'));

test('on the phone, upright and turned: the picture fills the screen beside the bar, the sheet opens and closes, and every control is reachable and works by touch', async () => {
  for (const [name, device, size] of [['upright', phone.upright, '195x390'], ['turned', phone.turned, '374x195']]) {
    const { page, problems } = await openPhone(site.browser, `${site.origin}/index.html?size=${size}&${step}&manual`, device);
    const { width, height } = device.viewport;
    // Closed on load, with the hint; the canvas covers most of the screen and
    // no control lies over it.
    assert.equal(await sheetOpen(page), false, `${name}: the sheet starts closed`);
    assert.equal(await page.$eval('#sheet-hint', (e) => !e.hidden && e.getBoundingClientRect().height > 0), true, `${name}: the hint shows`);
    const canvas = await box(page, '#output');
    assert.ok(canvas.width * canvas.height >= 0.8 * width * height, `${name}: the canvas covers ${canvas.width}x${canvas.height} of ${width}x${height}`);
    const over = await page.evaluate((c) => [...document.querySelectorAll('button, select, input, a, label')].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && r.x < c.x + c.width && r.x + r.width > c.x && r.y < c.y + c.height && r.y + r.height > c.y;
    }).map((e) => e.id || e.textContent), canvas);
    assert.deepEqual(over, [], `${name}: controls over the canvas`);
    // The fire as seen on the screen, against the canvas's own pixels.
    const drawn = await frame(page, 24);
    const seen = decodePng(await page.screenshot({ clip: canvas }), [drawn.width, drawn.height]);
    const [drawnHot, seenHot] = [hotShare(drawn.pixels), hotShare(seen.pixels)];
    console.log(`${name}: canvas ${canvas.width}x${canvas.height} of ${width}x${height}, fire ${(100 * drawnHot).toFixed(1)} % drawn, ${(100 * seenHot).toFixed(1)} % seen`);
    assert.ok(drawnHot > 0.05, `${name}: fire drawn`);
    assert.ok(seenHot > 0.8 * drawnHot, `${name}: the fire is seen as drawn`);

    // A tap opens the sheet, a second closes it.
    await tap(page, '#sheet-toggle');
    await until(page, () => !document.getElementById('panel').classList.contains('hidden'));
    assert.equal(await sheetOpen(page), true, `${name}: a tap opens the sheet`);
    assert.equal(await page.$eval('#sheet-hint', (e) => e.hidden), true, `${name}: the hint goes`);
    await tap(page, '#sheet-toggle');
    await until(page, () => document.getElementById('panel').classList.contains('hidden'));
    assert.equal(await sheetOpen(page), false, `${name}: a second tap closes it`);
    await tap(page, '#sheet-toggle');
    await until(page, () => !document.getElementById('panel').classList.contains('hidden'));

    // Every control in the open sheet: scrolled to, at least 44x44 CSS
    // pixels, hit by a tap at its centre.
    const small = await page.evaluate(() => [...document.querySelectorAll('#panel button, #panel select, #panel input[type=range], #panel a, #quickbar button')]
      .filter((e) => e.getClientRects().length)
      .map((e) => { e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect(); return [e.id || e.getAttribute('aria-label') || e.textContent, r.width, r.height]; })
      .filter(([, w, h]) => w < 44 || h < 44));
    assert.deepEqual(small, [], `${name}: controls under 44x44`);
    const scrollable = await page.$eval('#panel', (p) => p.scrollHeight > p.clientHeight && getComputedStyle(p).overflowY === 'auto');
    assert.ok(scrollable, `${name}: the sheet scrolls`);

    // Each parameter changed by touch: a sideways drag moves a slider, a tap
    // on its track leaves it; a menu takes a tap; "R" puts the default back.
    const parameters = await page.evaluate(() => window.caldrift.lib.parameters.map((p) => ({ index: p.index, name: p.name, defaultValue: p.defaultValue })));
    await page.evaluate(() => {
      const c = window.caldrift;
      c.pressed = [];
      const press = c.instance.press.bind(c.instance);
      c.instance.press = (n) => { c.pressed.push(n); press(n); };
    });
    const value = (index) => page.evaluate((i) => window.caldrift.instance.getIndex(i), index);
    for (const p of parameters) {
      const row = `.param[data-name="${p.name}"]`;
      const kind = await page.$eval(row, (r) => { r.scrollIntoView({ block: 'center' }); return r.dataset.kind; });
      const control = `${row} ${kind === 'combo' ? 'select' : kind === 'button' ? 'button' : 'input'}`;
      const r = await box(page, control);
      const [x, y] = centre(r);
      const hit = await page.evaluate((px, py, sel) => { const e = document.elementFromPoint(px, py); return !!e && !!e.closest(sel); }, x, y, row);
      assert.ok(hit, `${name}: "${p.name}" is hit where it shows`);
      if (kind === 'slider') {
        const start = await value(p.index);
        await page.touchscreen.tap(r.x + 0.1 * r.width, y);
        await settle();
        const tapped = await value(p.index);
        assert.ok(Math.abs(tapped - start) < 1e-6, `${name}: a tap on "${p.name}"'s track moved it from ${start} to ${tapped}`);
        const dx = r.width * 0.25 * (start > (await page.$eval(control, (e) => (Number(e.min) + Number(e.max)) / 2)) ? -1 : 1);
        await page.touchscreen.touchStart(x, y);
        for (let i = 1; i <= 5; i++) await page.touchscreen.touchMove(x + dx * i / 5, y + i);
        await page.touchscreen.touchEnd();
        // A tap straight after a drag counts as its second tap: a person's
        // next tap comes later.
        await settle(600);
        const dragged = await value(p.index);
        const range = await page.$eval(control, (e) => Number(e.max) - Number(e.min));
        assert.ok(Math.abs(Math.abs(dragged - start) - 0.25 * range) < 0.05 * range, `${name}: a drag over a quarter of "${p.name}" moved it from ${start} to ${dragged}`);
        assert.ok(await tapUntil(page, `${row} .reset`, near, p.index, p.defaultValue), `${name}: "R" puts "${p.name}" back`);
      } else if (kind === 'combo') {
        await page.touchscreen.tap(x, y);
        assert.ok(await until(page, (sel) => document.activeElement === document.querySelector(sel), control), `${name}: a tap takes "${p.name}"`);
        const options = await page.$eval(control, (s) => s.options.length);
        await page.select(control, String(options - 1));
        assert.notEqual(await value(p.index), p.defaultValue, `${name}: "${p.name}" changed`);
        assert.ok(await tapUntil(page, `${row} .reset`, near, p.index, p.defaultValue), `${name}: "R" puts "${p.name}" back`);
      } else if (kind === 'button') {
        await page.touchscreen.tap(x, y);
        assert.ok(await until(page, (n) => window.caldrift.pressed.includes(n), p.name), `${name}: a tap presses "${p.name}"`);
      }
    }
    assert.deepEqual(problems, [], name);
    await page.close();
  }
});

test('turning the phone keeps the fire going, at the new size', async () => {
  const { page, problems } = await openPhone(site.browser, `${site.origin}/index.html?${step}&manual`, phone.upright);
  const upright = await frame(page, 8);
  await page.emulate(phone.turned);
  const turned = await frame(page, 8);
  console.log(`turned: ${upright.width}x${upright.height} then ${turned.width}x${turned.height}, ${(100 * hotShare(turned.pixels)).toFixed(1)} % fire`);
  assert.deepEqual([upright.width, upright.height, turned.width, turned.height], [390, 780, 748, 390]);
  assert.deepEqual(await page.evaluate(() => [window.caldrift.instance.width, window.caldrift.instance.height]), [748, 390]);
  assert.ok(hotShare(turned.pixels) > 0.03, 'fire after the turn');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the camera: front by default and mirrored on screen, the switch asks for the back one; photos are saved unmirrored', async () => {
  // Two fake cameras (Chromium answers any facingMode with them).
  const other = await launch({ extra: ['--use-fake-device-for-media-stream=device-count=2', '--use-fake-ui-for-media-stream'] });
  try {
    const { page, problems } = await openPhone(other.browser, `${site.origin}/index.html?size=195x390&${step}&manual`, phone.upright, { before: () => {
      window.askedFor = [];
      const get = MediaDevices.prototype.getUserMedia;
      MediaDevices.prototype.getUserMedia = function (constraints) { window.askedFor.push(constraints.video.facingMode); return get.call(this, constraints); };
    } });
    const cameraOn = (facing) => page.waitForFunction((f) => window.caldrift.source.kind === 'camera' && window.caldrift.source.facing === f
      && window.caldrift.source.element.videoWidth > 0, { timeout: 60000 }, facing);
    const shown = () => page.evaluate(() => [getComputedStyle(document.getElementById('output')).transform,
      document.getElementById('camera-switch').hidden, document.getElementById('mirror').getAttribute('aria-pressed')]);
    await tap(page, '#quick-camera');
    await cameraOn('user');
    assert.deepEqual(await page.evaluate(() => window.askedFor), ['user']);
    assert.deepEqual(await shown(), ['matrix(-1, 0, 0, 1, 0, 0)', false, 'true'], 'front: mirrored, with a switch');
    assert.equal(await page.$eval('#quick-camera', (b) => b.textContent), 'Switch camera');

    // The photo (a PNG of the frame) against what the screen shows: the
    // screen is the photo mirrored.
    await page.evaluate(() => window.caldrift.renderFrames(6));
    await tap(page, '#quick-photo');
    await page.waitForFunction(() => window.caldrift.photo, { timeout: 30000 });
    const file = await page.evaluate(async () => {
      const bytes = new Uint8Array(await window.caldrift.photo.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { name: window.caldrift.photo.name, type: window.caldrift.photo.type, bytes: btoa(text) };
    });
    assert.match(file.name, /^caldrift-.*\.png$/);
    assert.equal(file.type, 'image/png');
    // Both in 5x5 blocks: the screen shows the photo scaled up and back
    // down, which blurs sparks and edges.
    const [w, h] = [39, 78];
    const photo = decodePng(Buffer.from(file.bytes, 'base64'), [w, h]);
    assert.deepEqual([photo.codec, ...photo.source], ['png', 195, 390]);
    await page.$eval('#messages', (m) => { m.textContent = ''; });  // the "Photo taken" note, dismissed
    const screen = decodePng(await page.screenshot({ clip: await box(page, '#output') }), [w, h]);
    const difference = (mirror) => {
      let sum = 0;
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
        const a = (y * w + x) * 4, b = (y * w + (mirror ? w - 1 - x : x)) * 4;
        // The PNG holds straight alpha; the screen shows it over black.
        for (let c = 0; c < 3; c++) sum += Math.abs(photo.pixels[a + c] * photo.pixels[a + 3] / 255 - screen.pixels[b + c]);
      }
      return sum / (w * h * 3);
    };
    const [asMirror, asIs] = [difference(true), difference(false)];
    console.log(`photo against the screen: ${asMirror.toFixed(2)} levels apart mirrored, ${asIs.toFixed(2)} as it is`);
    assert.ok(asMirror < 3 && asIs > 3 * asMirror, 'the screen shows the photo mirrored');

    // The switch: the back camera, not mirrored; the mirror toggles by hand.
    await tap(page, '#sheet-toggle');
    await page.$eval('#camera-switch', (e) => e.scrollIntoView({ block: 'center' }));
    await tap(page, '#camera-switch');
    await cameraOn('environment');
    assert.deepEqual(await page.evaluate(() => window.askedFor), ['user', 'environment']);
    assert.deepEqual(await shown(), ['none', false, 'false'], 'back: not mirrored');
    await tap(page, '#mirror');
    assert.deepEqual(await shown(), ['matrix(-1, 0, 0, 1, 0, 0)', false, 'true'], 'mirrored by hand');
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    await other.close();
  }
});

test('recording takes the first format the browser records, named by it, and shares it where the browser shares files', async () => {
  const cases = [
    // Chromium as it is: VP9 WebM; no file sharing here, so a download link.
    { name: 'chromium', before: null, extension: 'webm', codec: /^vp9$/, format: /webm/, shared: false },
    // A browser that records WebM with VP8 but not VP9: the format is chosen
    // by its codec, not its container (asked for VP9, it would not record).
    { name: 'vp8 only', extension: 'webm', codec: /^vp8$/, format: /webm/, shared: false, before: () => {
      const Recorder = window.MediaRecorder;
      const records = (t) => /^video\/webm(;\s*codecs="?vp8"?)?$/i.test(t);
      window.MediaRecorder = class extends Recorder {
        constructor(stream, options = {}) {
          if (options.mimeType && !records(options.mimeType)) throw new DOMException(`${options.mimeType} is not recorded here`, 'NotSupportedError');
          super(stream, options);
        }
        static isTypeSupported(t) { return records(t); }
      };
    } },
    // A browser that records MP4 only (as Safari) and shares files.
    { name: 'mp4 only, sharing', extension: 'mp4', codec: /^(h264|avc1|vp9|av1)$/, format: /mp4/, shared: true, before: () => {
      const supported = MediaRecorder.isTypeSupported;
      MediaRecorder.isTypeSupported = (t) => t.startsWith('video/mp4') && supported(t);
      window.sharedFiles = [];
      // The photo's note (and its "Share") stays until tapped, however slow the machine.
      window.caldriftNoteSeconds = 3600;
      navigator.canShare = (data) => !!(data && data.files && data.files.length);
      navigator.share = async (data) => { window.sharedFiles.push(...data.files.map((f) => [f.name, f.type, f.size])); };
    } },
  ];
  for (const c of cases) {
    const { page, problems } = await openPhone(site.browser, `${site.origin}/index.html?size=160x90`, phone.upright, { before: c.before });
    if (c.extension === 'mp4' && !(await page.evaluate(() => MediaRecorder.isTypeSupported('video/mp4')))) {
      console.log('this chromium records no MP4: the MP4 case is left out');
      await page.close();
      continue;
    }
    await tap(page, '#sheet-toggle');
    await page.$eval('#record', (e) => e.scrollIntoView({ block: 'center' }));
    await tap(page, '#record');
    const first = await page.evaluate(() => window.caldrift.frameIndex);
    // Recorded data, or the page's word that it could not record.
    await page.waitForFunction((n) => (window.caldrift.frameIndex > n + 6 && window.caldrift.recordedBytes > 0) || document.querySelector('[data-what="record"]'),
      { timeout: 120000, polling: 250 }, first);
    assert.equal(await page.$eval('[data-what="record"]', (e) => e.textContent).catch(() => null), null, `${c.name}: recording failed`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await tap(page, '#record');
    await page.waitForSelector('#download:not([hidden])');
    const data = await page.evaluate(async () => {
      const bytes = new Uint8Array(await window.caldrift.recording.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { bytes: btoa(text), name: document.getElementById('download').download, share: !document.getElementById('share').hidden };
    });
    assert.match(data.name, new RegExp(`^caldrift-.*\\.${c.extension}$`), c.name);
    const file = path.join(work, `recording.${c.extension}`);
    fs.writeFileSync(file, Buffer.from(data.bytes, 'base64'));
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file]).toString());
    const video = probe.streams.find((s) => s.codec_type === 'video');
    assert.ok(video, `${c.name}: a video stream`);
    assert.match(video.codec_name, c.codec, c.name);
    assert.match(probe.format.format_name, c.format, c.name);
    assert.deepEqual([video.width, video.height], [160, 90], c.name);
    assert.equal(data.share, c.shared, `${c.name}: the Share button`);
    if (c.shared) {
      await page.$eval('#share', (e) => e.scrollIntoView({ block: 'center' }));
      await tap(page, '#share');
      await page.waitForFunction(() => window.sharedFiles.length > 0);
      const [[name, type, bytes]] = await page.evaluate(() => window.sharedFiles);
      assert.deepEqual([name, type, bytes], [data.name, 'video/mp4', fs.statSync(file).size], `${c.name}: the recording shared`);
      // A photo: its note's own "Share" (the sheet may be closed).
      await tap(page, '#sheet-toggle');
      await tap(page, '#quick-photo');
      await page.waitForSelector('[data-what="photo"] button');
      await settle(600);
      await tap(page, '[data-what="photo"] button');
      await page.waitForFunction(() => window.sharedFiles.length > 1);
      const [, [photoName, photoType]] = await page.evaluate(() => window.sharedFiles);
      assert.match(photoName, /^caldrift-.*\.png$/);
      assert.equal(photoType, 'image/png', `${c.name}: the photo shared`);
    }
    assert.deepEqual(problems, [], c.name);
    await page.close();
  }
});

test('installable, and after one visit it opens and burns with no network', async (t) => {
  // In the browser's own profile: Chromium installs nothing from an incognito one.
  // Every "A new version" note, also one already gone again: none on a
  // first visit, nor on a visit with nothing new.
  const countUpdateNotes = () => {
    window.updateNotes = 0;
    new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes) if (n.dataset && n.dataset.what === 'update') window.updateNotes++; })
      .observe(document, { childList: true, subtree: true });
  };
  // The page from a server of its own, stopped after the first visit: with
  // nothing to answer, every file must come from the service worker's cache
  // (the browser's offline mode alone leaves the worker's fetches online).
  const own = await serve(root);
  t.after(() => { if (own.server.listening) { own.server.close(); own.server.closeAllConnections(); } });
  const { page, problems } = await openPhone(site.browser, `${own.origin}/index.html?size=120x240&${step}&manual`, phone.upright, { own: false, before: countUpdateNotes });
  // Installed and active: the worker's "installed" has been and gone.
  await page.waitForFunction(() => navigator.serviceWorker.getRegistration().then((r) => !!(r && r.active && r.active.state === 'activated')));
  assert.equal(await page.evaluate(() => window.updateNotes), 0, 'no "A new version" note on a first visit');
  // The manifest and its icons as the browser reads them.
  const manifest = await page.evaluate(async () => {
    const m = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
    const sizes = await Promise.all(m.icons.map((icon) => new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(`${image.naturalWidth}x${image.naturalHeight}`);
      image.onerror = () => resolve('broken');
      image.src = icon.src;
    })));
    return { ...m, iconSizes: sizes };
  });
  assert.deepEqual([manifest.name, manifest.short_name, manifest.display, manifest.start_url], ['Caldrift — fire for live video', 'Caldrift', 'standalone', './index.html']);
  assert.match(manifest.theme_color, /^#[0-9a-f]{6}$/);
  assert.deepEqual(manifest.icons.map((i) => i.sizes), manifest.iconSizes);
  assert.deepEqual(manifest.iconSizes, ['192x192', '512x512']);
  const cdp = await page.createCDPSession();
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, [], 'Chromium finds the page installable');

  await new Promise((resolve) => { own.server.close(resolve); own.server.closeAllConnections(); });
  await page.setOfflineMode(true);
  await page.reload({ waitUntil: 'load' });
  assert.equal(await page.evaluate(() => window.caldrift && window.caldrift.ready), true, 'the page starts offline');
  assert.equal(await page.evaluate(() => !!navigator.serviceWorker.controller), true, 'from the service worker');
  const image = await frame(page, 24);
  console.log(`offline: ${(100 * hotShare(image.pixels)).toFixed(1)} % fire`);
  assert.ok(hotShare(image.pixels) > 0.03, 'fire burns offline');
  assert.equal(await page.evaluate(() => window.updateNotes), 0, 'no "A new version" note when nothing is new');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a new release replaces the cache whole when the visitor takes it', async () => {
  // A copy of the page on a server of its own, changed as a release would be.
  const copy = path.join(work, 'release');
  fs.cpSync(root, copy, { recursive: true, filter: (f) => !f.includes(`${path.sep}cmake`) });
  const other = await serve(copy);
  try {
    const url = `${other.origin}/index.html?size=64x128&${step}&manual`;
    const { page, problems } = await openPhone(site.browser, url);
    await page.evaluate(() => navigator.serviceWorker.ready);
    const keys = () => page.evaluate(() => caches.keys());
    const [old] = await keys();
    assert.match(old, /^caldrift-\d+\.\d+-[0-9a-f]{12}$/);
    const sw = fs.readFileSync(path.join(copy, 'sw.js'), 'utf8');
    fs.writeFileSync(path.join(copy, 'sw.js'), sw.replace(old, `${old}-next`));
    fs.writeFileSync(path.join(copy, 'preset.js'), `${fs.readFileSync(path.join(copy, 'preset.js'), 'utf8')}\nwindow.release = 'next';\n`);
    await page.reload({ waitUntil: 'load' });
    // Still the old release (files from the old cache only), with the note.
    await page.waitForSelector('[data-what="update"]', { timeout: 180000 });
    assert.equal(await page.evaluate(() => window.release), undefined, 'no file of the new release before it is taken');
    assert.deepEqual((await keys()).sort(), [old, `${old}-next`].sort());
    const reloaded = page.waitForNavigation({ waitUntil: 'load' });
    await page.$eval('[data-what="update"] button', (b) => b.click());
    await reloaded;
    await page.evaluate(() => window.caldrift.ready);
    assert.equal(await page.evaluate(() => window.release), 'next');
    await page.waitForFunction((o) => caches.keys().then((k) => k.length === 1 && k[0] === `${o}-next`), { timeout: 30000 }, old);
    assert.deepEqual(problems, []);
    await page.close();
  } finally {
    other.server.close();
  }
});

test('without EXT_color_buffer_float the fire burns in half floats, as the float build draws it at a phone\'s size; without either, the message', async () => {
  const hide = (names) => `(() => {
    const hidden = ${JSON.stringify(names)};
    const get = WebGL2RenderingContext.prototype.getExtension, list = WebGL2RenderingContext.prototype.getSupportedExtensions;
    WebGL2RenderingContext.prototype.getExtension = function (name) { return hidden.includes(name) ? null : get.call(this, name); };
    WebGL2RenderingContext.prototype.getSupportedExtensions = function () { return list.call(this).filter((n) => !hidden.includes(n)); };
  })()`;
  // The phone's canvas box upright (390x780 beside the bar), 20 frames at 1/30 s.
  const url = `${site.origin}/index.html?size=390x780&${step}&manual`;
  const frames = {};
  for (const [name, hidden] of [['float', []], ['half-float', ['EXT_color_buffer_float']]]) {
    const { page, problems } = await openPhone(site.browser, url, phone.upright, { before: hidden.length ? hide(hidden) : null });
    assert.equal(await page.evaluate(() => window.caldrift.lib.floatTargets), name);
    frames[name] = await frame(page, 20);
    assert.deepEqual(problems, [], name);
    await page.close();
  }
  // Only the sparks' state differs: the fluid's targets are half floats in
  // both. Pixel for pixel, a spark drawn a pixel away counts as two wrong
  // pixels; seen as the eye sees a phone (4x4 pixel blocks: 4 CSS pixels,
  // 8 to 12 device pixels), the pictures agree on average within 0.75 of a
  // level, and under 0.5 % of the blocks differ by more than 16 levels.
  const { width, height } = frames.float;
  const compare = (blockSize) => {
    const [bw, bh] = [Math.floor(width / blockSize), Math.floor(height / blockSize)];
    let sum = 0, worst = 0, apart = 0;
    for (let by = 0; by < bh; by++) for (let bx = 0; bx < bw; bx++) for (let c = 0; c < 3; c++) {
      let d = 0;
      for (let y = by * blockSize; y < (by + 1) * blockSize; y++) for (let x = bx * blockSize; x < (bx + 1) * blockSize; x++) {
        const i = (y * width + x) * 4 + c;
        d += frames.float.pixels[i] - frames['half-float'].pixels[i];
      }
      d = Math.abs(d) / (blockSize * blockSize);
      sum += d; worst = Math.max(worst, d);
      if (d > 16) apart++;
    }
    return { mean: sum / (bw * bh * 3), worst, apart: apart / (bw * bh * 3) };
  };
  const [pixel, block] = [compare(1), compare(4)];
  const [hotFloat, hotHalf] = [hotShare(frames.float.pixels), hotShare(frames['half-float'].pixels)];
  console.log(`half-float against float at ${width}x${height}: fire ${(100 * hotHalf).toFixed(2)} % / ${(100 * hotFloat).toFixed(2)} %; `
    + `pixels ${pixel.mean.toFixed(3)} levels apart on average (at most ${pixel.worst}), 4x4 blocks ${block.mean.toFixed(3)} (at most ${block.worst.toFixed(1)}, `
    + `${(100 * block.apart).toFixed(3)} % more than 16 apart)`);
  assert.ok(hotHalf > 0.05 && Math.abs(hotHalf - hotFloat) < 0.05 * hotFloat, 'as much fire in half floats');
  // A few of the 8192 sparks die or are born a step apart (their life rounds
  // differently) and show as single streaks here and not there, as sparks
  // come and go anyway; the flames agree.
  assert.ok(block.mean < 0.75 && block.apart < 0.005, 'the half-float picture looks as the float one');

  const { page } = await openPhone(site.browser, url, phone.upright, { before: hide(['EXT_color_buffer_float', 'EXT_color_buffer_half_float']) });
  assert.match(await page.$eval('[data-what="no-float-targets"]', (e) => e.textContent), /cannot render into float textures/);
  await page.close();
});

test('a hidden page draws nothing and comes back with a normal step; slow frames bring one note about "Quality"', async () => {
  const { page, problems } = await openPhone(site.browser, `${site.origin}/index.html?size=96x192`, phone.upright);
  await page.evaluate(() => {
    const c = window.caldrift;
    c.times = [];
    const setTime = c.instance.setTime.bind(c.instance);
    c.instance.setTime = (s) => { c.times.push([s, performance.now()]); setTime(s); };
  });
  const index = () => page.evaluate(() => window.caldrift.frameIndex);
  await page.waitForFunction(() => window.caldrift.times.length >= 3, { timeout: 120000, polling: 100 });
  // Headless chromium keeps its pages visible: the page is told it is hidden
  // as a browser tells it (document.hidden, visibilitychange).
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
    return performance.now();
  }, hidden);
  const hiddenFrom = await setHidden(true);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const [hiddenAt, before] = [await index(), await page.evaluate(() => window.caldrift.times.slice())];
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.equal(await index(), hiddenAt, 'no frame while hidden');
  const hiddenFor = (await setHidden(false)) - hiddenFrom;
  await page.waitForFunction((n) => window.caldrift.times.length >= n + 1, { timeout: 120000, polling: 100 }, before.length);
  const times = await page.evaluate(() => window.caldrift.times);
  // The page's clock leaves out the time hidden: the step back is the real
  // time between the two frames less the time hidden (this machine's frames
  // may come seconds apart, so no fixed bound would say it).
  const [[lastTime, lastAt], [backTime, backAt]] = [before[before.length - 1], times[before.length]];
  const back = backTime - lastTime, shown = (backAt - lastAt - hiddenFor) / 1000;
  console.log(`hidden ${(hiddenFor / 1000).toFixed(2)} s; the step back ${(1000 * back).toFixed(0)} ms, ${(1000 * shown).toFixed(0)} ms of it shown`);
  assert.ok(back > 0 && Math.abs(back - shown) < 0.05, `the first step back is ${back} s, ${shown} s of it shown`);
  assert.deepEqual(problems, []);
  await page.close();

  // Frames held to under 15 per second: one note, and "Quality" as it was.
  const slow = await openPhone(site.browser, `${site.origin}/index.html?size=64x128`, phone.upright, { before: () => {
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => raf((t) => { const end = performance.now() + 70; while (performance.now() < end); f(t); });
    // Every note about it, also one already gone again.
    window.slowNotes = 0;
    new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes) if (n.dataset && n.dataset.what === 'slow') window.slowNotes++; })
      .observe(document, { childList: true, subtree: true });
  } });
  const quality = await slow.page.evaluate(() => window.caldrift.instance.get('Quality'));
  await slow.page.waitForSelector('[data-what="slow"]', { timeout: 30000 });
  assert.match(await slow.page.$eval('[data-what="slow"]', (e) => e.textContent), /per second\): a lower "Quality"/);
  await new Promise((resolve) => setTimeout(resolve, 6000));
  assert.equal(await slow.page.evaluate(() => window.slowNotes), 1, 'one note');
  assert.equal(await slow.page.evaluate(() => window.caldrift.instance.get('Quality')), quality, '"Quality" unchanged');
  assert.deepEqual(slow.problems, []);
  await slow.page.close();
});

test('the drawn size follows the frame rate: up where frames have room, down again when they run slow, the fire going on; photos at the size drawn', async () => {
  // Frames told to take 10 ms (window.caldriftFrameSeconds) below one device
  // pixel per CSS pixel and 33 ms (neither slow nor with room) from there,
  // until the test lets SwiftShader's own, far slower, frames show.
  const { page, problems } = await openPhone(site.browser, `${site.origin}/index.html`, phone.upright, { before: () => {
    window.caldriftFrameSeconds = (width) => (width < document.getElementById('output').clientWidth ? 0.01 : 0.033);
  } });
  const css = await page.$eval('#output', (c) => [c.clientWidth, c.clientHeight]);
  const drawn = () => page.evaluate(() => [document.getElementById('output').width, document.getElementById('output').height]);
  const at = (scale) => css.map((n) => Math.round(n * scale));
  // The first frames at half the CSS size.
  assert.deepEqual(await drawn(), at(0.5), 'the first frames small');
  await page.evaluate(() => {
    const c = window.caldrift;
    c.firstInstance = c.instance;
    c.resizes = [];
    const resize = c.instance.resize.bind(c.instance);
    c.instance.resize = (w, h) => { c.resizes.push([w, h]); resize(w, h); };
  });
  // Up, one step at a time, to one device pixel per CSS pixel, where it stays.
  await page.waitForFunction((w) => document.getElementById('output').width >= w, { timeout: 240000, polling: 100 }, css[0]);
  const up = await drawn();
  assert.deepEqual(up, at(1), 'up to one device pixel per CSS pixel');
  // The status line says the size drawn (it follows within half a second of frames).
  await page.waitForFunction((w, h) => document.getElementById('stats').textContent.includes(`drawn at ${w}×${h}`),
    { timeout: 120000, polling: 200 }, ...up);
  const photoSize = async () => {
    // The size drawn when the button is pressed (the photo's frame is drawn in the same task).
    const canvas = await page.evaluate(() => {
      window.caldrift.photo = null;
      document.getElementById('quick-photo').click();
      return [window.caldrift.instance.width, window.caldrift.instance.height];
    });
    await page.waitForFunction(() => window.caldrift.photo, { timeout: 60000 });
    const header = Buffer.from(await page.evaluate(async () => {
      const bytes = new Uint8Array(await window.caldrift.photo.arrayBuffer());
      return btoa(String.fromCharCode(...bytes.subarray(0, 64)));
    }), 'base64');
    assert.equal(header.subarray(1, 4).toString(), 'PNG');
    return { png: [header.readUInt32BE(16), header.readUInt32BE(20)], canvas };
  };
  const sharp = await photoSize();
  assert.deepEqual(sharp.png, sharp.canvas, 'the photo at the size drawn');
  // Down again once the frames are SwiftShader's own: to half the CSS size.
  await page.evaluate(() => { window.caldriftFrameSeconds = 0; });
  await page.waitForFunction((w) => document.getElementById('output').width === w, { timeout: 240000, polling: 200 }, at(0.5)[0]);
  const soft = await photoSize();
  assert.deepEqual(soft.png, soft.canvas, 'the photo at the size drawn, lowered');
  const seen = await page.evaluate(() => {
    const c = window.caldrift;
    return { same: c.instance === c.firstInstance && c.instance.handle !== 0, resizes: c.resizes, frames: c.frameIndex };
  });
  console.log(`CSS box ${css.join('x')}: drawn at ${at(0.5).join('x')}, up to ${up.join('x')}, down to ${soft.png.join('x')}; `
    + `resizes ${seen.resizes.map((r) => r.join('x')).join(', ')}`);
  assert.ok(seen.same, 'one instance all along: the fire is not restarted');
  assert.ok(seen.resizes.some(([w]) => w > css[0] * 0.5) && seen.resizes.at(-1)[0] === at(0.5)[0], 'the instance resized, as FFGL hosts resize');
  // The fire still burns at the lowered size.
  const image = await frame(page, 1);
  assert.ok(hotShare(image.pixels) > 0.01, 'fire after the changes');
  assert.deepEqual(problems, []);
  await page.close();
});
