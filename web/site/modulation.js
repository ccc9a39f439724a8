// Modulation rows: sound features moving parameters around the values the
// panel holds. The page's twin of the kit's ModulationSet
// (tools/kit/modulation.cpp), with the same names and arithmetic.
//
// A row: a source ("level", "low", "mid", "high", "beat"), a parameter, an
// amount in the parameter's own units (positive or negative) and a
// smoothing time in seconds. A range parameter gets
// clamp(base + sum of amount * smoothed signal, minimum, maximum); an event
// parameter ("Burst", "Clear Fire") is pressed once per new onset, by the
// beat only. The base is always the panel's value.

export const modulationSources = Object.freeze(['level', 'low', 'mid', 'high', 'beat']);

// How long a beat's pulse takes to fall to 1/e, in seconds.
export const kBeatPulseSeconds = 0.15;

export class Modulation {
  constructor({ source = 'level', parameter = '', amount = 0, smoothing = 0 } = {}) {
    this.source = source;
    this.parameter = parameter;
    this.amount = amount;
    this.smoothing = smoothing;
  }
}

// What a parameter is to the modulations: 'range' (moved around its base),
// 'event' (pressed) or anything else (refused). ParameterType numbers of
// the FFGL host: 10 standard, 5 and 6 positions, 13 whole numbers are
// ranges; 1 is an event; booleans, options, colours, texts are none.
export function modulationKind(type) {
  if (type === 10 || type === 5 || type === 6 || type === 13) return 'range';
  if (type === 1) return 'event';
  return 'none';
}

// The signal a row's source gives, 0..1: the feature, or for "beat" a pulse
// falling from 1 at each onset (0 before the first).
export function sourceSignal(source, features) {
  if (!features) return 0;
  if (source === 'beat') return features.lastOnsetTime < 0 ? 0 : Math.exp(-(features.time - features.lastOnsetTime) / kBeatPulseSeconds);
  return features[source];
}

// Why a row cannot be used with this parameter description
// ({ name, kind: 'range' | 'event' | other, ... }, or undefined for an
// unknown name); '' when it can.
export function modulationProblem(row, parameter) {
  if (!modulationSources.includes(row.source)) return `unknown source "${row.source}"`;
  if (!parameter) return `unknown parameter "${row.parameter}"`;
  if (parameter.kind === 'event') return row.source === 'beat' ? '' : `"${row.parameter}" is an event: only the beat can press it`;
  if (parameter.kind !== 'range') return `"${row.parameter}" is not a range parameter and cannot be modulated`;
  if (!Number.isFinite(row.amount)) return `"${row.parameter}": the amount is not a number`;
  if (!(row.smoothing >= 0) || !Number.isFinite(row.smoothing)) return `"${row.parameter}": the smoothing is not a time of 0 or more`;
  return '';
}

const clamp = (v, low, high) => Math.min(Math.max(v, low), high);

export class ModulationSet {
  constructor() {
    this.rows = [];
    this.smoothed = [];        // per row
    this.seenOnsets = 0;       // onsets already acted on
    this.modulated = new Set();  // parameters sent last time
  }

  // Adds a row for a parameter description (see modulationProblem); returns
  // '' or the note saying why it was refused.
  add(row, parameter) {
    const problem = modulationProblem(row, parameter);
    if (problem) return problem;
    this.rows.push(new Modulation(row));
    this.smoothed.push(0);
    return '';
  }

  remove(index) {
    if (index < 0 || index >= this.rows.length) return;
    this.rows.splice(index, 1);
    this.smoothed.splice(index, 1);
  }

  clear() { this.rows = []; this.smoothed = []; }

  // One frame. inputs: { base: Map name -> the panel's value, parameters:
  // Map name -> { kind, minimum, maximum }, features: SoundFeatures or null
  // (no sound), dt: seconds since the last frame }. Returns { values: Map
  // name -> value to send (every modulated parameter, and once more a
  // parameter whose last row went, at its base), events: names to press,
  // onset: whether a new onset came }.
  apply({ base, parameters, features, dt }) {
    const onsets = features ? features.onsets : this.seenOnsets;
    if (onsets < this.seenOnsets) this.seenOnsets = 0;  // a new analyser: counting starts again
    const onset = onsets > this.seenOnsets;
    this.seenOnsets = onsets;
    const sums = new Map(), events = [];
    this.rows.forEach((row, i) => {
      const p = parameters.get(row.parameter);
      if (!p) return;
      if (p.kind === 'event') {
        if (onset && row.source === 'beat' && !events.includes(row.parameter)) events.push(row.parameter);
        return;
      }
      if (p.kind !== 'range') return;
      const s = sourceSignal(row.source, features);
      const step = row.smoothing > 0 ? 1 - Math.exp(-dt / row.smoothing) : 1;
      this.smoothed[i] += step * (s - this.smoothed[i]);
      sums.set(row.parameter, (sums.get(row.parameter) || 0) + row.amount * this.smoothed[i]);
    });
    const values = new Map();
    for (const [name, sum] of sums) {
      const p = parameters.get(name);
      const low = Math.min(p.minimum, p.maximum), high = Math.max(p.minimum, p.maximum);
      values.set(name, clamp(base.get(name) + sum, low, high));
    }
    for (const name of this.modulated) if (!values.has(name) && base.has(name)) values.set(name, base.get(name));
    this.modulated = new Set(sums.keys());
    return { values, events, onset };
  }
}
