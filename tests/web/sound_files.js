// Sounds of known level and beats for the sound tests, made here: a steady
// sine (a level the envelope settles on), clicks at a known tempo on
// silence, written as 16-bit mono WAV files (what Chromium's fake
// microphone plays, --use-file-for-fake-audio-capture) and, with ffmpeg, a
// small video whose track is the sine.
import fs from 'node:fs';
import { execFileSync } from 'node:child_process';

export const sampleRate = 44100;

// A steady sine of this amplitude and frequency.
export function sine(seconds, amplitude, frequency, rate = sampleRate) {
  const n = Math.round(seconds * rate), samples = new Float64Array(n);
  for (let i = 0; i < n; i++) samples[i] = amplitude * Math.sin(2 * Math.PI * frequency * i / rate);
  return samples;
}

// Clicks every `period` seconds from the first sample, on silence: 30 ms of
// a 1 kHz tone at `amplitude`, falling off over its length.
export function clicks(seconds, period, amplitude, rate = sampleRate) {
  const n = Math.round(seconds * rate), samples = new Float64Array(n);
  const length = Math.round(0.03 * rate), every = Math.round(period * rate);
  for (let start = 0; start + length <= n; start += every)
    for (let i = 0; i < length; i++) samples[start + i] = amplitude * (1 - i / length) * Math.sin(2 * Math.PI * 1000 * i / rate);
  return samples;
}

// The samples as they come back from 16 bits.
export const quantised = (samples) => samples.map((x) => Math.max(-32768, Math.min(32767, Math.round(x * 32767))) / 32767);

export function writeWav(file, samples, rate = sampleRate) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((x, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(x * 32767))), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVE', 8);
  head.write('fmt ', 12); head.writeUInt32LE(16, 16); head.writeUInt16LE(1, 20); head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24); head.writeUInt32LE(rate * 2, 28); head.writeUInt16LE(2, 32); head.writeUInt16LE(16, 34);
  head.write('data', 36); head.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([head, data]));
  return file;
}

// A small WebM (VP8 picture of a test pattern, Opus sound) whose track is
// the WAV file given.
export function videoWithSound(file, wavFile, seconds) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=96x54:rate=15:duration=${seconds}`,
    '-i', wavFile, '-c:v', 'libvpx', '-b:v', '200k', '-c:a', 'libopus', '-b:a', '96k', '-shortest', file]);
  return file;
}

// Where a steady sine (of this amplitude and frequency) heard at `rate`
// stopped being that sine: Chromium's fake microphone plays its file on a
// timer and a video may stall, so on a machine starved of time a block of
// the sound can go missing (silence in its place) or be skipped (a jump).
// feed() takes the samples as the page's analyser does; lastBreak is the
// number of samples fed up to the last one that cannot belong to the sine:
// the end of a run of near-silent samples (under a tenth of the amplitude)
// three times longer than the sine's own run around a zero, or a step
// between two samples twice the sine's largest. Self-contained: the page
// tests run it in the page (its source is handed over).
export function sineBreaks({ amplitude, frequency, rate }) {
  const w = 2 * Math.PI * frequency / rate;
  const quiet = amplitude / 10;
  const longestQuiet = 3 * Math.ceil(2 * Math.asin(0.1) / w);
  const largestStep = 2 * (2 * amplitude * Math.sin(w / 2));
  let run = 0, previous = 0;
  const state = { fed: 0, lastBreak: 0 };
  state.feed = (samples, count = samples.length) => {
    for (let i = 0; i < count; i++) {
      const x = samples[i];
      run = Math.abs(x) < quiet ? run + 1 : 0;
      if (run > longestQuiet || Math.abs(x - previous) > largestStep) state.lastBreak = state.fed + i + 1;
      previous = x;
    }
    state.fed += count;
  };
  return state;
}
