// What the page tests share: a static server on localhost for the built
// page, and Debian's chromium started headless through puppeteer-core
// (never a downloaded browser), with a fresh profile and the network off.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { before, after } from 'node:test';
import puppeteer from 'puppeteer-core';

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.css': 'text/css',
  '.json': 'application/json', '.png': 'image/png', '.webm': 'video/webm', '.txt': 'text/plain' };

// Serves the files under root on 127.0.0.1 (a port of the system's choice).
export async function serve(folder) {
  const root = path.resolve(folder);
  const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://localhost');
    const relative = path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '') || 'index.html';
    const file = path.join(root, relative);
    if (!file.startsWith(path.resolve(root)) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404);
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://localhost:${server.address().port}` };
}

export const chromiumPath = process.env.CALDRIFT_CHROMIUM || '/usr/bin/chromium';

// GL paths: 'swiftshader' (WebGL on the CPU, the tests' default, no GPU
// needed) or 'angle-gl' (ANGLE on the machine's own GL: Mesa under Xvfb).
export async function launch({ gl = 'swiftshader', camera = false, extra = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-chromium-'));
  const args = ['--headless=new', '--no-sandbox', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--disable-quic', '--disable-features=Translate,MediaRouter',
    '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`, '--window-size=1280,720', ...extra];
  if (gl === 'swiftshader') args.push('--enable-unsafe-swiftshader', '--use-angle=swiftshader');
  else args.push('--use-angle=gl', '--ignore-gpu-blocklist');
  if (camera) args.push('--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream');
  const browser = await puppeteer.launch({ executablePath: chromiumPath, headless: true, args, ignoreDefaultArgs: ['--headless'],
    defaultViewport: { width: 1280, height: 720 }, protocolTimeout: 900000 });
  const close = async () => { await browser.close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return { browser, close };
}

// The set-up of a test file: before its first case, the page under root on
// the static server and one headless chromium (launch's options); after its
// last, the browser closed, then the server. The returned object's origin and
// browser are there once the cases run; a file's own after hooks run later.
export function usePageServer(root, launchOptions = {}) {
  const site = { origin: null, browser: null };
  let server, chromium;
  before(async () => {
    ({ server, origin: site.origin } = await serve(root));
    chromium = await launch(launchOptions);
    site.browser = chromium.browser;
  });
  after(async () => {
    if (chromium) await chromium.close();
    if (server) server.close();
  });
  return site;
}

// Opens the page in a browser context of its own (its own storage: no
// choices kept from another case) and gathers what the console and the page say.
// emulated: a device for page.emulate (a phone); before: a function run in
// the page before its own scripts.
// own: false opens it in the browser's default context instead (not an
// incognito one: what installability wants).
export async function openPage(browser, url, { emulated = null, before = null, own = true } = {}) {
  const context = own ? await browser.createBrowserContext() : browser.defaultBrowserContext();
  const page = await context.newPage();
  // A busy machine (SwiftShader shares the cores with everything else) may
  // take minutes where an idle one takes seconds: every wait of a case that
  // names no limit of its own waits for its condition up to three minutes.
  page.setDefaultTimeout(180000);
  page.setDefaultNavigationTimeout(180000);
  if (emulated) await page.emulate(emulated);
  if (before) await page.evaluateOnNewDocument(before);
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  await page.goto(url, { waitUntil: 'load' });
  const started = await page.evaluate(() => window.caldrift.ready);
  return { page, problems, started };
}

// ---- what a visitor sees and what the plugin gets ----

// The canvas after `frames` more frames of window.caldrift.renderFrames:
// premultiplied RGBA8, bottom row first.
export async function renderedFrame(page, frames) {
  const data = await page.evaluate((n) => {
    window.caldrift.renderFrames(n);
    const { width, height, pixels } = window.caldrift.readPixels();
    let text = '';
    for (let i = 0; i < pixels.length; i += 0x8000) text += String.fromCharCode(...pixels.subarray(i, i + 0x8000));
    return { width, height, pixels: btoa(text) };
  }, frames);
  return { width: data.width, height: data.height, pixels: Buffer.from(data.pixels, 'base64') };
}

// The mean colour of the rows top..bottom - 1 of a frame, counted from the
// top as a person sees it (the frame's rows are bottom first).
export function rowsMean({ width, height, pixels }, top, bottom) {
  const sum = [0, 0, 0];
  for (let y = top; y < bottom; y++) {
    const row = (height - 1 - y) * width * 4;
    for (let x = 0; x < width; x++) for (let c = 0; c < 3; c++) sum[c] += pixels[row + x * 4 + c];
  }
  const n = (bottom - top) * width;
  return sum.map((s) => s / n);
}

// A frame as a PNG, the right way up, through ffmpeg.
export function writeFramePng(image, file) {
  const raw = `${file}.rgba`;
  fs.writeFileSync(raw, image.pixels);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-s', `${image.width}x${image.height}`,
    '-i', raw, '-vf', 'vflip', file]);
  fs.rmSync(raw);
}

// Sets a parameter as a visitor does, through its panel widget: a slider to
// a number, a menu to an option's text.
export async function setInPanel(page, name, value) {
  await page.evaluate((name, value) => {
    const row = document.querySelector(`.param[data-name="${name}"]`);
    if (!row) throw new Error(`no panel row "${name}"`);
    const control = row.querySelector('input, select');
    if (control.tagName === 'SELECT') {
      const option = [...control.options].find((o) => o.textContent === value);
      if (!option) throw new Error(`"${name}" has no option "${value}"`);
      control.value = option.value;
      control.dispatchEvent(new Event('change'));
    } else if (control.type === 'checkbox') {
      control.checked = Boolean(value);
      control.dispatchEvent(new Event('change'));
    } else {
      control.value = String(value);
      control.dispatchEvent(new Event('input'));
    }
  }, name, value);
}

// What the panel shows, by parameter name: sliders their numbers, menus
// their option texts.
export async function panelValues(page) {
  return page.evaluate(() => {
    const shown = {};
    for (const row of document.querySelectorAll('#parameters .param')) {
      const control = row.querySelector('input, select');
      if (!control) continue;
      if (control.tagName === 'SELECT') shown[row.dataset.name] = control.options[control.selectedIndex].textContent;
      else if (control.type === 'checkbox') shown[row.dataset.name] = control.checked;
      else shown[row.dataset.name] = Number(control.value);
    }
    return shown;
  });
}

// What the plugin holds, asked through its own getParameter (code 9): a
// number, or for an option list the text of the option with that value.
export async function pluginValues(page) {
  return page.evaluate(() => {
    const c = window.caldrift, held = {};
    for (const p of c.lib.parameters) {
      if (p.type === 1 || p.type === 14 || p.type === 100 || p.type === 12) continue;  // events, texts, buffers
      const v = c.instance.getIndex(p.index);
      held[p.name] = p.type === 11 ? (p.options[p.optionValues.indexOf(v)] ?? `value ${v}`) : v;
    }
    return held;
  });
}

// Loses the page's WebGL context, has the browser give it back, and waits
// for the page to say the fire starts again.
export async function loseAndRestoreContext(page) {
  await page.evaluate(() => {
    const lose = window.caldrift.gl.getExtension('WEBGL_lose_context');
    lose.loseContext();
    setTimeout(() => lose.restoreContext(), 300);
  });
  await page.waitForSelector('[data-what="context-restored"]', { timeout: 60000 });
}
