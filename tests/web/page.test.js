// The page in Debian's chromium, headless, through puppeteer-core. GL path
// of every case: SwiftShader (--enable-unsafe-swiftshader), WebGL2 on the
// CPU, so no GPU and no display are needed; sizes are small because of it.
//
//   CALDRIFT_WEB_ROOT   the folder to serve (default build-web/)
//   CALDRIFT_RENDER     caldrift-render, for the reference frame (default build/tools/render/caldrift-render)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { serve, launch, openPage } from './support.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(repo, 'build-web'));
const renderer = process.env.CALDRIFT_RENDER || path.join(repo, 'build', 'tools', 'render', 'caldrift-render');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-web-test-'));

let server, origin, chromium;
before(async () => {
  ({ server, origin } = await serve(root));
  chromium = await launch({ camera: true });
});
after(async () => {
  if (chromium) await chromium.close();
  if (server) server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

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

// The canvas after `frames` more frames: premultiplied RGBA8, bottom row first.
async function frame(page, frames) {
  const data = await page.evaluate((n) => {
    window.caldrift.renderFrames(n);
    const { width, height, pixels } = window.caldrift.readPixels();
    let text = '';
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return { width, height, pixels: btoa(text) };
  }, frames);
  return { width: data.width, height: data.height, pixels: Buffer.from(data.pixels, 'base64') };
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

test('the page loads without a console error and shows the twenty parameters in order, with kinds and defaults', async () => {
  const { page, problems, started } = await openPage(chromium.browser, `${origin}/index.html?size=160x90&step=0.0333333333333333&manual`);
  assert.equal(started, true);
  const rows = await panel(page);
  assert.equal(rows.length, 20);
  rows.forEach((row, i) => {
    const [section, name, kind, value] = theTwenty[i];
    assert.deepEqual(row.slice(0, 3), [section, name, kind], `row ${i + 1}`);
    if (typeof value === 'number') assert.ok(Math.abs(row[3] - value) < 1e-6, `${name}: ${row[3]}, want ${value}`);
    else assert.equal(row[3], value, name);
  });
  // Each slider's shown value is the plugin's own display text.
  const threshold = await page.$eval('.param[data-name="Threshold"] .value', (e) => e.textContent);
  assert.equal(threshold, '0.65');
  const one = await frame(page, 3);
  assert.ok(one.pixels.some((v, i) => i % 4 !== 3 && v > 10), 'the first frames draw something');
  assert.deepEqual(problems, []);
  await page.close();
});

test('the demo scene at a fixed step matches caldrift-render\'s frame of it', { skip: !fs.existsSync(renderer) && `no ${renderer}` }, async () => {
  // 31 frames at 1/30 s, 320x180, the scene from a second before its start:
  // caldrift-render's single frame after one second of pre-roll.
  const reference = path.join(work, 'reference.png');
  execFileSync(renderer, ['-o', reference, '--size', '320x180', '--fps', '30', '--preroll', '1', '--quiet', '--force']);
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', reference, '-vf', 'vflip', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
  const { page, problems } = await openPage(chromium.browser, `${origin}/index.html?size=320x180&step=0.03333333333333333&demo-start=-30&manual`);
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
