// The size the page draws at, in device pixels per CSS pixel of the
// canvas's box, following the frame rate: a few seconds of slow frames take
// it a step down (to half the CSS size at least), a few seconds of frames
// with room to spare a step up (to two device pixels per CSS pixel at most,
// and never past the screen's own). Each step changes the pixel count by
// about two, so steps are few; a step that turned out too slow is not tried
// again for a while, longer each time, so the size does not go to and fro.

export const scaleSteps = [0.5, Math.SQRT1_2, 1, Math.SQRT2, 2];

export class SizeGovernor {
  // devicePixelRatio: the screen's; start: the first step's scale (the
  // first frames small: the page shows at once, then grows where there is room).
  constructor({ devicePixelRatio = 1, start = 0.5, slowFps = 24, roomFps = 50, lowerAfter = 2000, raiseAfter = 3000, backOff = 20000 } = {}) {
    const ceiling = Math.min(2, Math.max(1, devicePixelRatio));
    this.steps = scaleSteps.filter((s) => s <= ceiling + 1e-6);
    this.index = Math.max(0, this.steps.findIndex((s) => s >= start - 1e-6));
    Object.assign(this, { slowFps, roomFps, lowerAfter, raiseAfter, backOff });
    this.windowStart = null;
    this.frames = 0;
    this.seconds = 0;
    this.tooSlow = new Map();  // step index -> [time it may be tried again, how long it was held back]
    this.held = false;
  }

  get scale() { return this.steps[this.index]; }

  // While held (a recording runs), the size stays.
  hold(on) { this.held = on; this.restart(); }
  restart() { this.windowStart = null; this.frames = 0; this.seconds = 0; }

  // One frame took frameSeconds (the time since the last one); now in
  // milliseconds. Returns true when the scale changed.
  observe(frameSeconds, now) {
    if (this.held || !(frameSeconds > 0)) return false;
    if (this.windowStart === null) { this.windowStart = now; return false; }  // the first frame at a size pays for the resize
    this.frames++;
    this.seconds += frameSeconds;
    const elapsed = now - this.windowStart;
    const fps = this.frames / this.seconds;
    if (elapsed >= this.lowerAfter && fps < this.slowFps && this.index > 0) {
      // Not tried again for a while: twice as long as the last time.
      const last = this.tooSlow.get(this.index);
      const wait = last ? last[1] * 2 : this.backOff;
      this.tooSlow.set(this.index, [now + wait, wait]);
      this.index--;
      this.restart();
      return true;
    }
    if (elapsed >= this.raiseAfter) {
      const next = this.index + 1;
      const blocked = this.tooSlow.get(next);
      if (fps >= this.roomFps && next < this.steps.length && !(blocked && now < blocked[0])) {
        this.index = next;
        this.restart();
        return true;
      }
      // A window with no decision: the next one starts now.
      if (elapsed >= Math.max(this.raiseAfter, this.lowerAfter)) this.restart();
      this.windowStart = now;
    }
    return false;
  }
}
