// The page draws the demo scene on the GPU (web/site/demo_gpu.js) into its
// input texture; the WebAssembly module still carries the renderer's own
// scene (tools/kit/demo_source.cpp, cd_demo_frame). The two must be the same
// picture, pixel for pixel up to float rounding, whatever the pose, size
// and time: frames read straight from the input texture the page hands the
// plugin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePageServer, openPage } from './support.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(here, '..', '..', 'build-web'));

const site = usePageServer(root);

// After `frames` page frames: the input texture as the plugin got it, and
// the module's CPU frame of the same index, both premultiplied RGBA8 rows
// bottom-up; the difference per channel is counted in the page.
async function inputAgainstModule(page, frames, fps, demoStart) {
  return page.evaluate((n, rate, start) => {
    const c = window.caldrift, gl = c.gl;
    c.renderFrames(n);
    const { width: w, height: h } = c.input;
    const framebuffer = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, c.input.texture, 0);
    const gpu = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, gpu);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(framebuffer);
    const m = c.lib.module, pointer = m._cd_demo_frame(start + n - 1, rate, w, h);
    const cpu = m.HEAPU8.slice(pointer, pointer + w * h * 4);
    let worst = 0, off = 0, sum = 0, figure = 0, transparent = 0;
    for (let i = 0; i < cpu.length; i++) {
      const d = Math.abs(gpu[i] - cpu[i]);
      worst = Math.max(worst, d);
      sum += d;
      if (d > 1) off++;
    }
    // The picture holds what the effect burns: the shirt's colour and a
    // transparent right-hand side.
    for (let i = 0; i < cpu.length; i += 4) {
      if (cpu[i] > 150 && cpu[i + 2] < 90) figure++;
      if (cpu[i + 3] === 0) transparent++;
    }
    return { w, h, gpuScene: Boolean(c.demoScene), worst, off: off / cpu.length, mean: sum / cpu.length, figure, transparent };
  }, frames, fps, demoStart);
}

test('the demo scene drawn on the GPU is the module\'s own picture of it', async () => {
  // The first frame of a page and later ones, the figure at either end of
  // its walk and mid-stride, a square picture.
  const cases = [
    { size: '320x180', fps: 30, start: -30, frames: [1, 3] },
    { size: '320x180', fps: 30, start: 75, frames: [1] },
    { size: '256x256', fps: 60, start: 470, frames: [1, 2] },
  ];
  for (const c of cases) {
    const step = 1 / c.fps;
    const { page, problems } = await openPage(site.browser, `${site.origin}/index.html?size=${c.size}&step=${step}&demo-start=${c.start}&manual`);
    let done = 0;
    for (const n of c.frames) {
      const r = await inputAgainstModule(page, n - done, c.fps, c.start + done);
      done = n;
      const what = `${c.size} at ${c.fps} fps, frame ${c.start + n - 1}`;
      console.log(`${what}: largest difference ${r.worst}, mean ${r.mean.toFixed(4)}, ${(100 * r.off).toFixed(3)} % of channels more than 1 apart`);
      assert.equal(r.gpuScene, true, `${what}: the GPU scene is in use`);
      assert.equal(`${r.w}x${r.h}`, c.size, what);
      assert.ok(r.figure > 50 && r.transparent > 50, `${what}: the figure and the transparent side are there`);
      assert.ok(r.worst <= 2, `${what}: largest difference ${r.worst}`);
      assert.ok(r.off < 0.001, `${what}: ${r.off} of channels more than 1 apart`);
    }
    assert.deepEqual(problems, []);
    await page.close();
  }
});
