// The page's drawn-size governor (web/site/sizing.js) on a made-up clock:
// where it settles for devices of each speed and screen, and how rarely it
// changes on a device that sits between two sizes. The page with it, in
// Chromium on a phone, is in phone.test.js.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const { SizeGovernor } = await import(pathToFileURL(path.join(here, '..', '..', 'web', 'site', 'sizing.js')));

// A device whose frame takes msPerPixel * pixels (at least a 60 Hz
// screen's 16.7 ms), on a 400x800 CSS box, run for `seconds`; returns the
// scales in order and the number of changes.
function run(governor, frameMs, seconds) {
  let now = 0;
  const scales = [governor.scale], times = [];
  let changes = 0;
  while (now < seconds * 1000) {
    const ms = Math.max(1000 / 60, frameMs(governor.scale));
    now += ms;
    if (governor.observe(ms / 1000, now)) { changes++; scales.push(governor.scale); times.push(now / 1000); }
  }
  return { scales, times, changes, last: governor.scale };
}
// Frame time for a device that draws `mpixPerSecond` million pixels a second on a 400x800 box.
const device = (mpixPerSecond) => (scale) => (400 * scale) * (800 * scale) / (mpixPerSecond * 1e3);

test('the drawn size settles where the device keeps its frame rate, within half the CSS size and two device pixels per CSS pixel', () => {
  const cases = [
    // [name, device pixel ratio, million pixels a second, the scale it ends at]
    ['a slow phone', 3, 0.5, 0.5],
    ['a fast phone with a sharp screen', 3, 200, 2],
    ['a fast phone at 2 device pixels', 2, 200, 2],
    ['a fast desktop at 1 device pixel', 1, 200, 1],
    // 1.0: 53 ms a frame (19 per second: too slow); 0.71: 27 ms (37 per second: no room for more).
    ['a middling phone', 2, 6, Math.SQRT1_2],
    // 1.0: 32 ms (31 per second): neither too slow nor with room, so it stays.
    ['a phone a little faster', 2, 10, 1],
  ];
  for (const [name, dpr, speed, want] of cases) {
    const { scales, last } = run(new SizeGovernor({ devicePixelRatio: dpr }), device(speed), 120);
    assert.ok(Math.abs(last - want) < 1e-9, `${name}: ends at ${last}, want ${want} (went ${scales.map((s) => s.toFixed(2)).join(' → ')})`);
    assert.ok(Math.min(...scales) >= 0.5 && Math.max(...scales) <= Math.min(2, dpr) + 1e-9, `${name}: stays within bounds`);
  }
});

test('a device between two sizes changes rarely, and slow frames at the smallest size change nothing', () => {
  // A device where each step up is too slow and each step down has room: 0.71 at 60 frames a second, 1.0 at 17.
  const edgy = (scale) => (scale > 0.8 ? 60 : 15);
  const { changes, scales, times } = run(new SizeGovernor({ devicePixelRatio: 2 }), edgy, 600);
  // Up to 1.0, found too slow, tried again after longer and longer waits.
  const seen = `${scales.map((s) => s.toFixed(2)).join(' → ')} at ${times.map((t) => t.toFixed(0)).join(', ')} s`;
  assert.ok(changes <= 12, `${changes} changes in ten minutes: ${seen}`);
  assert.ok(times.filter((t) => t > 300).length <= 2, `at most one try in the last five minutes: ${seen}`);
  for (let i = 3; i + 1 < times.length; i += 2) assert.ok(times[i + 1] - times[i - 1] >= 20, `the size stays at least 20 s between tries: ${seen}`);
  const slow = run(new SizeGovernor({ devicePixelRatio: 2 }), () => 1000, 120);
  assert.deepEqual([slow.changes, slow.last], [0, 0.5]);
  // Held (a recording runs): no change however fast or slow.
  const held = new SizeGovernor({ devicePixelRatio: 2 });
  held.hold(true);
  assert.equal(run(held, () => 5, 60).changes, 0);
});
