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

// The one-pole low-pass coefficient for a corner frequency.
const lowPassCoefficient = (frequency, sampleRate) => 1 - Math.exp(-2 * Math.PI * frequency / sampleRate);
// An envelope's coefficient for a time in seconds.
const followerCoefficient = (seconds, sampleRate) => 1 - Math.exp(-1 / (seconds * sampleRate));

export class SoundAnalyser {
  constructor(sampleRate, settings = new SoundSettings()) {
    this.rate = sampleRate;
    this.lowCoefficient = lowPassCoefficient(200, sampleRate);
    this.midCoefficient = lowPassCoefficient(2000, sampleRate);
    this.hop = Math.max(1, Math.round(sampleRate * SoundAnalyser.kHopSeconds));
    this.lp200 = 0; this.lp2000 = 0;
    this.envelope = [0, 0, 0, 0];  // level, low, mid, high
    this.samplesFed = 0;
    this.inHop = 0;
    this.hopEnergy = 0;
    this.average = 0;
    this.onsets = 0;
    this.lastOnsetTime = -1;
    this.onsetTimes = [];  // the last kTempoOnsets
    this.bpm = 0;
    this.setSettings(settings);
  }

  // New attack, release or gain from the next sample on; the state stays.
  setSettings({ attack = 0.010, release = 0.250, gain = 1.0 } = {}) {
    this.current = new SoundSettings({ attack, release, gain });
    this.attackCoefficient = followerCoefficient(attack, this.rate);
    this.releaseCoefficient = followerCoefficient(release, this.rate);
  }

  settings() { return this.current; }
  sampleRate() { return this.rate; }

  // count samples of `samples` (a Float32Array or any indexable list). Any
  // block size: the features do not depend on how the samples are split.
  feed(samples, count = samples.length) {
    const { lowCoefficient, midCoefficient, attackCoefficient: ca, releaseCoefficient: cr, hop } = this;
    const gain = this.current.gain;
    const env = this.envelope;
    let { lp200, lp2000 } = this;
    // One envelope step: v = |signal| * gain, quicker up than down.
    const follow = (e, signal) => { const v = Math.abs(signal) * gain; return e + (v > e ? ca : cr) * (v - e); };
    for (let i = 0; i < count; i++) {
      const x = samples[i];
      lp200 += lowCoefficient * (x - lp200);
      lp2000 += midCoefficient * (x - lp2000);
      env[0] = follow(env[0], x);
      env[1] = follow(env[1], lp200);
      env[2] = follow(env[2], lp2000 - lp200);
      env[3] = follow(env[3], x - lp2000);
      this.samplesFed++;
      this.hopEnergy += x * x;
      if (++this.inHop === hop) this.endHop();
    }
    this.lp200 = lp200; this.lp2000 = lp2000;
  }

  endHop() {
    const energy = this.hopEnergy / this.hop;
    const now = this.samplesFed / this.rate;
    const rested = this.lastOnsetTime < 0 || now - this.lastOnsetTime >= SoundAnalyser.kOnsetGap;
    if (energy > SoundAnalyser.kOnsetRatio * this.average + SoundAnalyser.kOnsetFloor && rested) {
      this.onsets++;
      this.lastOnsetTime = now;
      this.onsetTimes.push(now);
      if (this.onsetTimes.length > SoundAnalyser.kTempoOnsets) this.onsetTimes.shift();
      this.estimateTempo();
    }
    this.average += SoundAnalyser.kAverageRate * (energy - this.average);
    this.hopEnergy = 0;
    this.inHop = 0;
  }

  // Intervals folded into 60..180 BPM (a beat missed or doubled still
  // counts); 60 over their median, with at least three of them.
  estimateTempo() {
    const intervals = [];
    for (let i = 1; i < this.onsetTimes.length; i++) {
      let interval = this.onsetTimes[i] - this.onsetTimes[i - 1];
      if (!(interval > 0)) continue;
      while (interval < 60 / 180) interval *= 2;
      while (interval >= 60 / 60) interval /= 2;
      intervals.push(interval);
    }
    if (intervals.length < 3) { this.bpm = 0; return; }
    intervals.sort((a, b) => a - b);
    const n = intervals.length;
    const median = n % 2 === 1 ? intervals[(n - 1) / 2] : (intervals[n / 2 - 1] + intervals[n / 2]) / 2;
    this.bpm = 60 / median;
  }

  features() {
    const f = new SoundFeatures();
    f.time = this.samplesFed / this.rate;
    f.level = Math.min(1, this.envelope[0]);
    f.low = Math.min(1, this.envelope[1]);
    f.mid = Math.min(1, this.envelope[2]);
    f.high = Math.min(1, this.envelope[3]);
    f.onsets = this.onsets;
    f.lastOnsetTime = this.lastOnsetTime;
    f.bpm = this.bpm;
    return f;
  }
}

SoundAnalyser.kHopSeconds = 0.01;
SoundAnalyser.kOnsetRatio = 1.5;
SoundAnalyser.kOnsetFloor = 1e-4;
SoundAnalyser.kOnsetGap = 0.1;
SoundAnalyser.kAverageRate = 0.1;
SoundAnalyser.kTempoOnsets = 16;
