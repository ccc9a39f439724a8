// Sound in, features out: the page's twin of the kit's SoundAnalyser
// (tools/kit/sound_analysis.cpp), with the same names and the same
// arithmetic in doubles, so one table of cases holds for both. Mono float
// samples (callers average the channels) give a level and three bands, each
// an envelope with its own attack and release, and onsets (beats) with a
// tempo estimated from them.

export class SoundSettings {
  constructor({ attack = 0.010, release = 0.250, gain = 1.0 } = {}) {
    this.attack = attack;    // seconds
    this.release = release;  // seconds
    this.gain = gain;        // applied to |signal| before the envelopes
  }
}

export class SoundFeatures {
  constructor() {
    this.time = 0;            // seconds of sound fed so far
    this.level = 0;           // 0..1
    this.low = 0;             // under 200 Hz
    this.mid = 0;             // 200 to 2000 Hz
    this.high = 0;            // over 2000 Hz
    this.onsets = 0;          // onsets since the first sample
    this.lastOnsetTime = -1;  // seconds, -1 before the first
    this.bpm = 0;             // 0 while unknown
  }
}

// Folded intervals kept for the tempo: those of the last 16 onsets.
const kTempoOnsets = 16;
const kHopSeconds = 0.01;
const kOnsetRatio = 1.5;
const kOnsetFloor = 1e-4;
const kOnsetGap = 0.1;
const kAverageRate = 0.1;

// The one-pole low-pass coefficient for a corner frequency.
export function lowPassCoefficient(frequency, sampleRate) { return 1 - Math.exp(-2 * Math.PI * frequency / sampleRate); }

// An interval folded by doubling or halving into [60/180, 60/60) seconds:
// 60 to 180 beats per minute.
export function foldInterval(seconds) {
  let v = seconds;
  if (!(v > 0) || !Number.isFinite(v)) return v;
  while (v < 60 / 180) v *= 2;
  while (v >= 60 / 60) v /= 2;
  return v;
}

// The median of a list of numbers (the mean of the middle two for an even count).
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  if (!n) return 0;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// BPM from onset times (the last 16): 60 over the median folded interval,
// with at least three intervals; 0 otherwise.
export function tempoFromOnsets(times) {
  const recent = times.slice(-kTempoOnsets);
  if (recent.length < 4) return 0;
  const intervals = [];
  for (let i = 1; i < recent.length; i++) intervals.push(foldInterval(recent[i] - recent[i - 1]));
  return 60 / median(intervals);
}

export class SoundAnalyser {
  constructor(sampleRate, settings = new SoundSettings()) {
    if (!(sampleRate > 0)) throw new RangeError(`SoundAnalyser: bad sample rate ${sampleRate}`);
    this.sampleRate = sampleRate;
    this.settings = settings instanceof SoundSettings ? settings : new SoundSettings(settings);
    this.a200 = lowPassCoefficient(200, sampleRate);
    this.a2000 = lowPassCoefficient(2000, sampleRate);
    this.hop = Math.max(1, Math.round(sampleRate * kHopSeconds));
    this.setTimes(this.settings);
    this.reset();
  }

  // Attack, release and gain may change while sound comes in; the
  // envelopes carry on from where they are.
  setTimes({ attack = this.settings.attack, release = this.settings.release, gain = this.settings.gain } = {}) {
    this.settings = new SoundSettings({ attack, release, gain });
    this.ca = 1 - Math.exp(-1 / (attack * this.sampleRate));
    this.cr = 1 - Math.exp(-1 / (release * this.sampleRate));
  }

  reset() {
    this.lp200 = 0; this.lp2000 = 0;
    this.env = [0, 0, 0, 0];  // level, low, mid, high
    this.fed = 0;             // samples so far
    this.hopSum = 0; this.hopCount = 0;
    this.average = 0;
    this.onsets = 0;
    this.lastOnsetTime = -1;
    this.onsetTimes = [];
    this.bpm = 0;
  }

  // count samples of samples (a Float32Array, an array, anything indexable).
  feed(samples, count = samples.length) {
    const { a200, a2000, ca, cr, hop } = this;
    const gain = this.settings.gain;
    const env = this.env;
    let { lp200, lp2000 } = this;
    // One envelope step: v = |signal| * gain, faster up than down.
    const follow = (e, signal) => { const v = Math.abs(signal) * gain; return e + (v > e ? ca : cr) * (v - e); };
    for (let i = 0; i < count; i++) {
      const x = samples[i];
      lp200 += a200 * (x - lp200);
      lp2000 += a2000 * (x - lp2000);
      env[0] = follow(env[0], x);
      env[1] = follow(env[1], lp200);
      env[2] = follow(env[2], lp2000 - lp200);
      env[3] = follow(env[3], x - lp2000);
      this.fed++;
      this.hopSum += x * x;
      if (++this.hopCount === hop) this.endHop();
    }
    this.lp200 = lp200; this.lp2000 = lp2000;
  }

  endHop() {
    const energy = this.hopSum / this.hop;
    const now = this.fed / this.sampleRate;
    if (energy > kOnsetRatio * this.average + kOnsetFloor && (this.lastOnsetTime < 0 || now - this.lastOnsetTime >= kOnsetGap)) {
      this.onsets++;
      this.lastOnsetTime = now;
      this.onsetTimes.push(now);
      if (this.onsetTimes.length > kTempoOnsets) this.onsetTimes.shift();
      this.bpm = tempoFromOnsets(this.onsetTimes);
    }
    this.average += kAverageRate * (energy - this.average);
    this.hopSum = 0;
    this.hopCount = 0;
  }

  features() {
    const f = new SoundFeatures();
    f.time = this.fed / this.sampleRate;
    [f.level, f.low, f.mid, f.high] = this.env.map((e) => Math.min(1, e));
    f.onsets = this.onsets;
    f.lastOnsetTime = this.lastOnsetTime;
    f.bpm = this.bpm;
    return f;
  }
}
