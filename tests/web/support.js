// What the page tests share: a static server on localhost for the built
// page, and Debian's chromium started headless through puppeteer-core
// (never a downloaded browser), with a fresh profile and the network off.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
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
    defaultViewport: { width: 1280, height: 720 }, protocolTimeout: 300000 });
  const close = async () => { await browser.close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return { browser, close };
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
