// The browser's frame rate against caldrift-render's, same machine, same
// drivers: the page in chromium with ANGLE on the machine's own GL (run it
// under Xvfb), 640x360, "Balanced", the demo scene at a fixed 1/60 s step;
// caldrift-render on the same scene, size and step; and the page's frame
// split into its input (the demo scene drawn into the input texture) and
// the plugin's own frame, each run alone, with the scene as the WebAssembly
// module draws it on the CPU for comparison. Prints one JSON line.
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
const files = ['index.html', 'app.js', 'capture.js', 'demo_gpu.js', 'ffgl_host.js', 'mobile.js', 'offline.js', 'preset.js', 'sizing.js', 'style.css', 'caldrift.js', 'caldrift.wasm'];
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
  // The page's frame against its parts run alone, alternated frame by frame
  // (the order turned every round) over 40 rounds: the whole page frame, the
  // plugin's process call alone on the input already there, the GPU demo
  // scene alone, and the same scene drawn by the WebAssembly module and
  // uploaded, as the page did before. Each is timed to a read-back of a pixel
  // of the canvas and one of the input texture, which waits for all of it.
  // Medians; the page over the plugin alone is the median of each round's ratio.
  const split = await page.evaluate(() => {
    const c = window.caldrift, gl = c.gl, rounds = 40;
    const [w, h] = [c.input.width, c.input.height];
    const inputFramebuffer = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, inputFramebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, c.input.texture, 0);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    const pixel = new Uint8Array(4);
    const finish = () => {
      gl.bindFramebuffer(gl.FRAMEBUFFER, inputFramebuffer);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
    };
    const timed = (body) => {
      finish();
      const t = performance.now();
      body();
      finish();
      return performance.now() - t;
    };
    let frame = c.frameIndex;
    const parts = {
      page: () => c.renderFrames(1),
      plugin: () => { c.instance.setTime(c.frameIndex / 60); c.instance.process(c.input, 0); c.frameIndex++; },
      input: () => c.demoScene.draw(c.input.texture, frame++, 60, w, h, false),
      wasmInput: () => {
        const m = c.lib.module, pointer = m._cd_demo_frame(frame++, 60, w, h);
        gl.bindTexture(gl.TEXTURE_2D, c.input.texture);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, m.HEAPU8.subarray(pointer, pointer + w * h * 4));
        gl.bindTexture(gl.TEXTURE_2D, null);
      },
    };
    const names = Object.keys(parts);
    const runs = { page: [], plugin: [], input: [], wasmInput: [], ratio: [] };
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 ? names.slice().reverse() : names;
      for (const name of order) runs[name].push(timed(parts[name]));
      runs.ratio.push(runs.page[round] / runs.plugin[round]);
    }
    gl.deleteFramebuffer(inputFramebuffer);
    const median = (v) => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
    return { pageMs: median(runs.page), pluginMs: median(runs.plugin), inputMs: median(runs.input),
      wasmInputMs: median(runs.wasmInput), pageOverPlugin: median(runs.ratio), gpuScene: Boolean(c.demoScene), runs };
  });
  if (screenshot) await page.screenshot({ path: screenshot });
  result = { size, quality: 'Balanced', renderer, nativeMs, nativeFps: 1000 / nativeMs, browserMs, browserFps: 1000 / browserMs,
    ratio: nativeMs / browserMs, loopFps, split, firstFrameMs: firstFrame, loadWallMs: Date.now() - t0, downloadGzipBytes: download, downloadBytes: raw,
    load: os.loadavg() };
} finally {
  await chromium.close();
  server.close();
}
console.log(JSON.stringify(result));
