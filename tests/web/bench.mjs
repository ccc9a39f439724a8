// The browser's frame rate against caldrift-render's, same machine, same
// drivers: the page in chromium with ANGLE on the machine's own GL (run it
// under Xvfb), 640x360, "Balanced", the demo scene at a fixed 1/60 s step;
// caldrift-render on the same scene, size and step. Prints one JSON line.
//   node tests/web/bench.mjs BUILD_WEB CALDRIFT_RENDER [screenshot.png]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync } from 'node:child_process';
import { serve, launch, openPage } from './support.js';

const [root, renderer, screenshot] = process.argv.slice(2);
const size = '640x360', step = 1 / 60;

function gzipSize(file) { return zlib.gzipSync(fs.readFileSync(file), { level: 9 }).length; }
const files = ['index.html', 'app.js', 'ffgl_host.js', 'preset.js', 'style.css', 'caldrift.js', 'caldrift.wasm'];
const download = files.reduce((sum, f) => sum + gzipSize(path.join(root, f)), 0);
const raw = files.reduce((sum, f) => sum + fs.statSync(path.join(root, f)).size, 0);

// caldrift-render: a long run minus a short one (start-up, compilation and the first frames drop out).
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-web-bench-'));
function renderSeconds(frames) {
  const started = process.hrtime.bigint();
  execFileSync(renderer, ['-o', path.join(work, `f${frames}_%04d.png`), '--size', size, '--fps', '60', '--frames', String(frames),
    '--set', 'Quality=Balanced', '--quiet', '--force']);
  return Number(process.hrtime.bigint() - started) / 1e9;
}
const nativeMs = [0, 1].map(() => (renderSeconds(140) - renderSeconds(20)) / 120 * 1000).sort((a, b) => a - b)[0];
fs.rmSync(work, { recursive: true, force: true });

const { server, origin } = await serve(root);
const chromium = await launch({ gl: 'angle-gl' });
let result;
try {
  const t0 = Date.now();
  const { page } = await openPage(chromium.browser, `${origin}/index.html?size=${size}&step=${step}`);
  await page.waitForFunction(() => window.caldrift.firstFrameMs !== null, { polling: 50 });
  const firstFrame = await page.evaluate(() => window.caldrift.firstFrameMs);  // since navigation start
  const renderer = await page.evaluate(() => {
    const gl = window.caldrift.gl;
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  });
  // Steady frames as the page draws them (its own loop, rAF-paced), then
  // frames back to back: 20 to settle, 120 timed, finished with a read-back.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const loopFps = await page.evaluate(() => window.caldrift.fps);
  const browserMs = await page.evaluate(() => {
    const c = window.caldrift;
    c.running = false;
    c.renderFrames(20);
    c.readPixels();
    const t = performance.now();
    c.renderFrames(120);
    c.readPixels();
    return (performance.now() - t) / 120;
  });
  if (screenshot) await page.screenshot({ path: screenshot });
  result = { size, quality: 'Balanced', renderer, nativeMs, nativeFps: 1000 / nativeMs, browserMs, browserFps: 1000 / browserMs,
    ratio: nativeMs / browserMs, loopFps, firstFrameMs: firstFrame, loadWallMs: Date.now() - t0, downloadGzipBytes: download, downloadBytes: raw,
    load: os.loadavg() };
} finally {
  await chromium.close();
  server.close();
}
console.log(JSON.stringify(result));
