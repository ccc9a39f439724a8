// Modulation rows: sound features moving parameters around the values the
// panel holds. The page's twin of the kit's ModulationSet
// (tools/kit/modulation.cpp), with the same names and arithmetic, checked
// against the same table (tests/kit/modulation_cases.json).
//
// A row: a source ("level", "low", "mid", "high", "beat"), a parameter, an
// amount in the parameter's own units (positive or negative) and a
// smoothing time in seconds. A range parameter gets
// clamp(base + sum of amount * smoothed signal, minimum, maximum); an event
// ("Burst", "Clear Fire") is pressed once per new onset, by the beat only.
// The base is always the panel's value.

export class Modulation {
  constructor({ source = '', parameter = '', amount = 0, smoothing = 0 } = {}) {
    this.source = source;        // "level", "low", "mid", "high" or "beat"
    this.parameter = parameter;  // the parameter's name
    this.amount = amount;        // parameter units at full signal (range parameters)
    this.smoothing = smoothing;  // seconds (range parameters); 0 follows at once
  }
}

// What a modulation needs to know of a parameter this frame. kind: "range",
// "event", or what cannot be modulated: "option", "toggle", "text", "colour".
export class ModulationTarget {
  constructor({ name = '', kind = 'range', minimum = 0, maximum = 1, base = 0 } = {}) {
    this.name = name;
    this.kind = kind;
    this.minimum = minimum;
    this.maximum = maximum;
    this.base = base;  // the panel's value, in the parameter's own units
  }
}

const sources = Object.freeze(['level', 'low', 'mid', 'high', 'beat']);

// The five source texts, as rows and presets spell them.
export function modulationSources() { return sources; }
export function isModulationSource(source) { return sources.includes(source); }

// How the page's FFGL host types (ffgl_host.js ParameterType) look to the
// rows, as the kit's modulationKind: standard, whole-number and position
// parameters are ranges.
export function modulationKind(type) {
  switch (type) {
    case 10: case 13: case 5: case 6: return 'range';
    case 1: return 'event';
    case 11: return 'option';
    case 0: return 'toggle';
    case 2: case 3: case 4: return 'colour';
    case 14: case 100: return 'text';
    default: return 'other';
  }
}

const inQuotes = (text) => `"${text}"`;
const findTarget = (parameters, name) => parameters.find((p) => p.name === name) || null;

// The row's signal in 0..1 for these features: the feature's value, or for
// "beat" a pulse exp(-(time - lastOnsetTime) / 0.15), 0 before the first onset.
export function modulationSignal(source, f) {
  if (source === 'level') return f.level;
  if (source === 'low') return f.low;
  if (source === 'mid') return f.mid;
  if (source === 'high') return f.high;
  if (source === 'beat') {
    if (f.onsets <= 0 || f.lastOnsetTime < 0) return 0;
    const since = Math.max(0, f.time - f.lastOnsetTime);
    return Math.exp(-since / ModulationSet.kBeatPulseSeconds);
  }
  return 0;
}

// Why the row cannot drive one of these parameters, or '' when it can.
export function modulationRefusal(row, parameters) {
  if (!isModulationSource(row.source))
    return `unknown sound source ${inQuotes(row.source)} (level, low, mid, high or beat); row skipped`;
  const p = findTarget(parameters, row.parameter);
  if (!p) return `unknown parameter ${inQuotes(row.parameter)}; row skipped`;
  if (p.kind === 'event') {
    if (row.source !== 'beat') return `${inQuotes(p.name)} is an event: only "beat" can press it; row skipped`;
    return '';
  }
  if (p.kind !== 'range')
    return `${inQuotes(p.name)} is ${p.kind === 'option' || p.kind === 'other' ? 'an ' : 'a '}${p.kind} parameter: only ranges and events follow the sound; row skipped`;
  if (!Number.isFinite(row.amount)) return `${inQuotes(p.name)}: the amount is not a number; row skipped`;
  if (!Number.isFinite(row.smoothing) || row.smoothing < 0) return `${inQuotes(p.name)}: the smoothing must be 0 or more seconds; row skipped`;
  return '';
}

const clamp = (v, low, high) => Math.min(Math.max(v, low), high);

export class ModulationSet {
  constructor() {
    this.rowList = [];
    this.smoothed = [];
    this.seenOnsets = 0;
  }

  // Adds the row when it can drive one of the parameters; otherwise returns
  // the note saying why (nothing added). '' when added.
  add(row, parameters) {
    const refusal = modulationRefusal(row, parameters);
    if (refusal) return refusal;
    this.rowList.push(new Modulation(row));
    this.smoothed.push(0);
    return '';
  }

  // Replaces row `index` (its smoothed state stays); the note as for add.
  replace(index, row, parameters) {
    if (!(index >= 0 && index < this.rowList.length)) return `no row ${index + 1}`;
    const refusal = modulationRefusal(row, parameters);
    if (refusal) return refusal;
    this.rowList[index] = new Modulation(row);
    return '';
  }

  remove(index) {
    if (!(index >= 0 && index < this.rowList.length)) return;
    this.rowList.splice(index, 1);
    this.smoothed.splice(index, 1);
  }

  clear() { this.rowList = []; this.smoothed = []; }
  rows() { return this.rowList; }
  empty() { return this.rowList.length === 0; }

  // One frame, dt seconds after the last: advances every row's smoothing and
  // returns { values: [{ parameter, value }] (every modulated range
  // parameter, in the order of its first row), events: [names to press
  // this frame, each once] }. Rows whose parameter is not among
  // `parameters` (ModulationTargets) are left out this frame.
  apply(parameters, features, dt) {
    // A new onset since the last frame presses each beat-driven event once;
    // a count that went down means a new analyser: counting starts from it.
    const newOnset = features.onsets > this.seenOnsets;
    this.seenOnsets = features.onsets;
    const out = { values: [], events: [] };
    const targets = [], offsets = [];
    this.rowList.forEach((row, i) => {
      const p = findTarget(parameters, row.parameter);
      if (!p) return;
      if (p.kind === 'event') {
        if (newOnset && row.source === 'beat' && !out.events.includes(p.name)) out.events.push(p.name);
        return;
      }
      if (p.kind !== 'range') return;
      const s = modulationSignal(row.source, features);
      const rate = row.smoothing > 0 ? 1 - Math.exp(-Math.max(0, dt) / row.smoothing) : 1;
      this.smoothed[i] += rate * (s - this.smoothed[i]);
      if (Math.abs(this.smoothed[i]) < ModulationSet.kQuiet) this.smoothed[i] = 0;
      let slot = targets.indexOf(p);
      if (slot < 0) { slot = targets.length; targets.push(p); offsets.push(0); }
      offsets[slot] += row.amount * this.smoothed[i];
    });
    targets.forEach((p, slot) => {
      const low = Math.min(p.minimum, p.maximum), high = Math.max(p.minimum, p.maximum);
      out.values.push({ parameter: p.name, value: clamp(p.base + offsets[slot], low, high) });
    });
    return out;
  }
}

ModulationSet.kBeatPulseSeconds = 0.15;
// A smoothed signal below this is taken as 0, so a parameter whose sound has
// stopped returns to exactly its base rather than ever nearer to it.
ModulationSet.kQuiet = 1e-6;

// The features of no sound: no level, no bands, no beat pulse; the onset
// count and tempo as they were. What the page feeds the rows while its sound
// is off, so every parameter glides back to its base.
export function silentFeatures(last) {
  const f = Object.assign(Object.create(Object.getPrototypeOf(last)), last);
  f.level = 0; f.low = 0; f.mid = 0; f.high = 0;
  f.lastOnsetTime = -1;
  return f;
}
