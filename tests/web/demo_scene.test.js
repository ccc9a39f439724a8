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

// After `frames` page frames (none by default): the input texture as the
// plugin got it, and the module's CPU frame `index` at `fps` (by default the
// index and rate of the scene's last recorded draw), both premultiplied
// RGBA8 rows bottom-up at the input's size; the difference per channel is
// counted in the page, with the sizes of the instance and the canvas.
async function inputAgainstModule(page, { frames = 0, index, fps } = {}) {
  return page.evaluate((n, at, rate) => {
    const c = window.caldrift, gl = c.gl;
    if (n > 0) c.renderFrames(n);
    if (at === undefined) ({ index: at, fps: rate } = c.draws.at(-1));
    const { width: w, height: h } = c.input;
    const framebuffer = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, c.input.texture, 0);
    const gpu = new Uint8Array(w * h * 4);
    gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, gpu);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(framebuffer);
    const m = c.lib.module, pointer = m._cd_demo_frame(at, rate, w, h);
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
    return { w, h, input: [w, h], instance: [c.instance.width, c.instance.height], canvas: [gl.canvas.width, gl.canvas.height],
      index: at, gpuScene: Boolean(c.demoScene), worst, off: off / cpu.length, mean: sum / cpu.length, figure, transparent };
  }, frames, index, fps);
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
      const r = await inputAgainstModule(page, { frames: n - done, index: c.start + n - 1, fps: c.fps });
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

test('on the page\'s own clock the scene walks on in real time, and once the drawn size grows it is drawn whole at the new size', async () => {
  // A small window. Its frames told to take 33 ms (window.caldriftFrameSeconds:
  // neither slow nor with room), the size governor keeps half the canvas's
  // box; told 10 ms, it raises the size a step at a time. No fixed step:
  // the scene's clock is the page's own.
  const small = { viewport: { width: 320, height: 180 }, userAgent: await site.browser.userAgent() };
  const { page, problems } = await openPage(site.browser, `${site.origin}/index.html`, { emulated: small, before: () => {
    window.caldriftFrameSeconds = 0.033;
    // When each animation frame's work starts: the page reads its clock for the scene after that.
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => raf((t) => { window.frameStart = performance.now(); f(t); });
  } });
  // Every draw of the scene: its frame index and rate, and between which
  // two moments the page read its clock for it.
  await page.evaluate(() => {
    const c = window.caldrift, draw = c.demoScene.draw.bind(c.demoScene);
    c.draws = [];
    c.demoScene.draw = (texture, index, fps, w, h, allocate) => { c.draws.push({ index, fps, w, h, from: window.frameStart, at: performance.now() }); draw(texture, index, fps, w, h, allocate); };
  });
  // In one task, between two frames: the input texture against the
  // module's CPU frame of the last draw's index and rate, and the sizes.
  const compare = () => inputAgainstModule(page);
  const check = (r, what) => {
    console.log(`${what}: input ${r.input.join('x')} at frame ${r.index}, largest difference ${r.worst}, ${(100 * r.off).toFixed(3)} % of channels more than 1 apart`);
    assert.deepEqual(r.input, r.instance, `${what}: the scene at the size drawn`);
    assert.deepEqual(r.input, r.canvas, `${what}: the scene at the canvas's size`);
    assert.ok(r.worst <= 2 && r.off < 0.001, `${what}: the scene drawn is the module's frame ${r.index}`);
  };
  const box = await page.$eval('#output', (e) => [e.clientWidth, e.clientHeight]);
  await page.waitForFunction(() => window.caldrift.draws.length >= 2, { polling: 100 });
  const first = await compare();
  check(first, 'the first size');
  assert.deepEqual(first.input, box.map((n) => Math.round(n / 2)), 'the first size: half the box');
  // The scene's time against the page's: after at least a second of frames,
  // the scene has gone on by the time that passed between the two draws'
  // clock readings (each within its frame's start and its draw), give or
  // take the rounding to whole scene frames.
  await page.waitForFunction(() => {
    const d = window.caldrift.draws.filter((r) => r.from !== undefined);
    return d.length >= 4 && d.at(-1).at - d[0].at >= 1000;
  }, { polling: 100 });
  const clock = await page.evaluate(() => {
    const d = window.caldrift.draws.filter((r) => r.from !== undefined), [a, b] = [d[0], d.at(-1)];
    return { scene: b.index / b.fps - a.index / a.fps, least: (b.from - a.at) / 1000, most: (b.at - a.from) / 1000, frame: 1 / b.fps };
  });
  console.log(`the scene went on ${clock.scene.toFixed(3)} s in ${clock.least.toFixed(3)} to ${clock.most.toFixed(3)} s`);
  assert.ok(clock.scene >= clock.least - 1.5 * clock.frame && clock.scene <= clock.most + 1.5 * clock.frame,
    `the scene went on ${clock.scene} s in ${clock.least} to ${clock.most} s`);
  // Up to one device pixel per CSS pixel: the scene drawn whole there.
  await page.evaluate(() => { window.caldriftFrameSeconds = 0.01; });
  await page.waitForFunction((w) => window.caldrift.gl.canvas.width >= w && window.caldrift.draws.at(-1).w >= w, { timeout: 300000, polling: 100 }, box[0]);
  const large = await compare();
  check(large, 'after the size grew');
  assert.ok(large.input[0] > first.input[0] && large.index > first.index, 'a larger size, a later frame');
  assert.deepEqual(problems, []);
  await page.close();
});
