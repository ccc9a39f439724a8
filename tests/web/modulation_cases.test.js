// The page's sound model (web/site/sound_analysis.js, modulation.js) against
// the table of cases it shares with the kit's C++ model
// (tests/kit/modulation_cases.json, read there by modulation_cases_test.cpp,
// whose head describes the table; its "fields" say the same). Plain node: no
// browser needed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { SoundAnalyser, SoundSettings, SoundFeatures } from '../../web/site/sound_analysis.js';
import { ModulationSet, ModulationTarget, Modulation, modulationSources } from '../../web/site/modulation.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const table = JSON.parse(fs.readFileSync(path.join(here, '..', 'kit', 'modulation_cases.json'), 'utf8'));
const featureNames = ['time', 'level', 'low', 'mid', 'high', 'onsets', 'lastOnsetTime', 'bpm'];

// The signal of a case: segments one after the other, computed in double and
// stored as 32-bit floats.
function makeSignal(rate, segments) {
  const out = [];
  for (const segment of segments) {
    const n = Math.round(segment.seconds * rate);
    const part = new Float64Array(n);
    if (segment.kind === 'sine') {
      for (let j = 0; j < n; j++) part[j] = segment.amplitude * Math.sin(2 * Math.PI * segment.frequency * j / rate);
    } else if (segment.kind === 'clicks') {
      const length = Math.round(segment.clickSeconds * rate);
      for (let i = 0; ; i++) {
        const start = Math.round(i * 60 / segment.bpm * rate);
        if (start >= n) break;
        for (let m = 0; m < length && start + m < n; m++) part[start + m] = segment.amplitude * Math.sin(2 * Math.PI * segment.frequency * m / rate);
      }
    } else {
      assert.equal(segment.kind, 'silence', `unknown signal kind ${segment.kind}`);
    }
    out.push(part);
  }
  const signal = new Float32Array(out.reduce((n, part) => n + part.length, 0));
  let at = 0;
  for (const part of out) { signal.set(part, at); at += part.length; }
  return signal;
}

// The features at each checkpoint, feeding `block` samples at a time.
function run(c, signal, block) {
  const analyser = new SoundAnalyser(c.sampleRate, new SoundSettings(c.settings || {}));
  const out = [];
  let position = 0;
  for (const checkpoint of c.expect) {
    const end = Math.round(checkpoint.at * c.sampleRate);
    assert.ok(end <= signal.length);
    while (position < end) {
      const count = Math.min(block, end - position);
      analyser.feed(signal.subarray(position, position + count), count);
      position += count;
    }
    out.push(analyser.features());
  }
  return out;
}

test('the table\'s constants are the page model\'s', () => {
  const k = table.constants;
  assert.equal(SoundAnalyser.kHopSeconds, k.hopSeconds);
  assert.equal(SoundAnalyser.kOnsetRatio, k.onsetRatio);
  assert.equal(SoundAnalyser.kOnsetFloor, k.onsetFloor);
  assert.equal(SoundAnalyser.kOnsetGap, k.onsetGapSeconds);
  assert.equal(SoundAnalyser.kAverageRate, k.averageRate);
  assert.equal(SoundAnalyser.kTempoOnsets, k.tempoOnsets);
  assert.equal(ModulationSet.kBeatPulseSeconds, k.beatPulseSeconds);
  assert.equal(ModulationSet.kQuiet, k.quiet);
  assert.deepEqual(modulationSources(), ['level', 'low', 'mid', 'high', 'beat']);
});

test('the analyser\'s features lie within each case\'s reasoned bounds and match the reference, whatever the block size', () => {
  const tolerance = table.tolerance.reference;
  for (const c of table.analyser) {
    const signal = makeSignal(c.sampleRate, c.signal);
    const got = run(c, signal, 4096);
    assert.equal(c.reference.length, c.expect.length, c.name);
    got.forEach((f, k) => {
      const where = `${c.name} at ${c.expect[k].at}`;
      for (const [name, bound] of Object.entries(c.expect[k])) {
        if (name === 'at') continue;
        assert.ok(f[name] >= bound[0] && f[name] <= bound[1], `${where}: ${name} ${f[name]} outside ${bound}`);
      }
      for (const name of featureNames) {
        const want = c.reference[k][name];
        if (name === 'onsets') assert.equal(f[name], want, `${where}: onsets`);
        else assert.ok(Math.abs(f[name] - want) <= Math.max(1e-12, tolerance * Math.abs(want)), `${where}: ${name} ${f[name]}, reference ${want}`);
      }
    });
    const whole = run(c, signal, signal.length);
    for (const block of c.blocks) {
      const split = run(c, signal, block);
      split.forEach((f, k) => assert.deepEqual({ ...f }, { ...whole[k] }, `${c.name}: blocks of ${block}, checkpoint ${k + 1}`));
    }
  }
});

const targets = (list) => list.map((p) => new ModulationTarget({ name: p.name, kind: p.kind, minimum: p.minimum ?? 0, maximum: p.maximum ?? 1, base: p.base ?? 0 }));
const frameFeatures = (f) => Object.assign(new SoundFeatures(), f);

test('modulation rows give the table\'s values and events, and refuse what they must', () => {
  const tolerance = table.tolerance.values;
  for (const c of table.modulation) {
    let parameters = targets(c.parameters);
    const set = new ModulationSet();
    for (const r of c.rows) {
      const note = set.add(new Modulation({ source: r.source, parameter: r.parameter, amount: r.amount ?? 0, smoothing: r.smoothing ?? 0 }), parameters);
      if (r.refused) assert.ok(note.includes(r.noteMentions), `${c.name}: the note "${note}" names ${r.noteMentions}`);
      else assert.equal(note, '', `${c.name}: ${JSON.stringify(r)}`);
    }
    c.frames.forEach((frame, number) => {
      const where = `${c.name}, frame ${number + 1}`;
      if (frame.parameters) parameters = targets(frame.parameters);
      if (frame.base) for (const p of parameters) if (p.name in frame.base) p.base = frame.base[p.name];
      let out;
      for (let i = 0; i < (frame.repeat ?? 1); i++) out = set.apply(parameters, frameFeatures(frame.features), frame.dt);
      const values = Object.fromEntries(out.values.map((v) => [v.parameter, v.value]));
      assert.deepEqual(Object.keys(values).sort(), Object.keys(frame.values).sort(), where);
      for (const [name, want] of Object.entries(frame.values)) {
        if (frame.exact) assert.equal(values[name], want, `${where}: ${name}`);
        else assert.ok(Math.abs(values[name] - want) <= tolerance, `${where}: ${name} ${values[name]}, want ${want}`);
      }
      assert.deepEqual(out.events, frame.events, where);
    });
  }
});
