// The preset files caldrift-live and caldrift-render read and write
// (tools/kit/preset.cpp): values in each parameter's own units, option lists by
// their texts, the plugin's name and id recorded. A preset made here loads
// there and the other way round.
//
// Sound's section (optional; readers that predate it ignore it):
//   "modulations": [ { "source": "low", "parameter": "Intensity", "amount": 0.5, "smoothing": 0.1 },
//                    { "source": "beat", "parameter": "Burst" } ],
//   "sound": { "attack": 0.01, "release": 0.25, "gain": 1.0, "tempo": "follow" }   (or "tap")
import { ParameterType } from './ffgl_host.js';
import { modulationKind, modulationRefusal, ModulationTarget, Modulation } from './modulation.js';

const kFormat = 'caldrift-preset';
const kVersion = 1;

export class PresetError extends Error {}

const isText = (p) => p.type === ParameterType.text || p.type === ParameterType.file;
const isOption = (p) => p.type === ParameterType.option;
const isEvent = (p) => p.type === ParameterType.event;
const isOnOff = (p) => p.type === ParameterType.boolean;

// The shortest decimal that reads back as the same float ("0.65", not
// "0.6499999761581421").
export function shortestDecimal(value) {
  const f = Math.fround(value);
  for (let digits = 1; digits <= 9; digits++) {
    const d = Number(f.toPrecision(digits));
    if (Math.fround(d) === f) return d;
  }
  return f;
}

export function nearestOption(p, value) {
  let best = 0;
  for (let e = 1; e < p.optionValues.length; e++)
    if (Math.abs(p.optionValues[e] - value) < Math.abs(p.optionValues[best] - value)) best = e;
  return best;
}

// The sound settings a preset holds when it names none.
export const defaultSound = Object.freeze({ attack: 0.01, release: 0.25, gain: 1.0, tempo: 'tap' });

// The rows as the preset writes them: events by source and name only.
function modulationsToJson(parameters, rows) {
  return rows.map((row) => {
    const p = parameters.find((q) => q.name === row.parameter);
    if (p && modulationKind(p.type) === 'event') return { source: row.source, parameter: row.parameter };
    return { source: row.source, parameter: row.parameter, amount: row.amount, smoothing: row.smoothing };
  });
}

// values: Map of parameter index to number (or text); sound (optional):
// { modulations: rows, settings: { attack, release, gain, tempo } }, saved
// as the "modulations" and "sound" sections.
export function presetToJson(info, parameters, values, sound = null) {
  const list = {};
  for (const p of parameters) {
    if (isEvent(p) || !values.has(p.index)) continue;
    const v = values.get(p.index);
    if (isText(p)) list[p.name] = String(v);
    else if (isOption(p)) list[p.name] = p.options[nearestOption(p, v)];
    else if (isOnOff(p)) list[p.name] = v > 0.5;
    else list[p.name] = shortestDecimal(v);
  }
  const document = { format: kFormat, version: kVersion, plugin: { name: info.name, id: info.uniqueId }, parameters: list };
  if (sound) {
    document.modulations = modulationsToJson(parameters, sound.modulations || []);
    const { attack, release, gain, tempo } = Object.assign({}, defaultSound, sound.settings || {});
    document.sound = { attack, release, gain, tempo };
  }
  return JSON.stringify(document, null, 2) + '\n';
}

const typeName = (v) => (typeof v === 'number' ? 'a number' : typeof v === 'string' ? 'a text'
  : typeof v === 'boolean' ? 'true/false' : v === null ? 'null' : Array.isArray(v) ? 'a list' : 'an object');
const numberText = (v) => String(shortestDecimal(v));

// The settings a preset text holds for these parameters, with notes on what
// it skipped; throws PresetError for a text that is not a preset.
export function presetFromJson(text, info, parameters, source) {
  let document;
  try {
    document = JSON.parse(text);
  } catch (e) {
    throw new PresetError(`${source} is not valid JSON: ${e.message}`);
  }
  if (!document || typeof document !== 'object' || Array.isArray(document) || !document.parameters ||
      typeof document.parameters !== 'object' || Array.isArray(document.parameters))
    throw new PresetError(`${source} is not a preset: it needs a "parameters" object of names and values`);
  if ('format' in document && document.format !== kFormat)
    throw new PresetError(`${source} is not a preset: its format is ${JSON.stringify(document.format)}, not "${kFormat}"`);
  if ('version' in document && !(Number.isInteger(document.version) && document.version <= kVersion))
    throw new PresetError(`${source} is a preset of version ${JSON.stringify(document.version)}, newer than this page reads (${kVersion})`);
  const notes = [];
  const who = document.plugin && typeof document.plugin === 'object' ? document.plugin : {};
  const savedName = typeof who.name === 'string' ? who.name : '', savedId = typeof who.id === 'string' ? who.id : '';
  if (!savedName && !savedId) notes.push(`${source} names no plugin; loading the parameters whose names match`);
  else if (savedName !== info.name || savedId !== info.uniqueId)
    notes.push(`${source} was saved for "${savedName}" (${savedId}), not "${info.name}" (${info.uniqueId}); loading the parameters whose names match`);
  const settings = new Map();
  const list = document.parameters;
  for (const p of parameters) {
    if (!Object.prototype.hasOwnProperty.call(list, p.name)) continue;
    const value = list[p.name];
    const name = `"${p.name}"`;
    if (isEvent(p)) { notes.push(`${name} is an event, not a value; skipped`); continue; }
    if (isText(p)) {
      if (typeof value !== 'string') { notes.push(`${name}: expected a text, found ${typeName(value)}; kept as it was`); continue; }
      settings.set(p.index, value);
    } else if (isOption(p)) {
      if (typeof value !== 'string') { notes.push(`${name}: expected one of its option texts, found ${typeName(value)}; kept as it was`); continue; }
      const e = p.options.indexOf(value);
      if (e < 0) { notes.push(`${name} has no option "${value}"; kept as it was`); continue; }
      settings.set(p.index, e < p.optionValues.length ? p.optionValues[e] : e);
    } else if (isOnOff(p) && typeof value === 'boolean') {
      settings.set(p.index, value ? 1 : 0);
    } else if (typeof value !== 'number') {
      notes.push(`${name}: expected a number, found ${typeName(value)}; kept as it was`);
    } else {
      const low = Math.min(p.minimum, p.maximum), high = Math.max(p.minimum, p.maximum);
      if (!(value >= low && value <= high)) {
        const clamped = value < low ? low : high;
        notes.push(`${name}: ${numberText(value)} is outside ${numberText(low)} to ${numberText(high)}; set to ${numberText(clamped)}`);
        settings.set(p.index, clamped);
      } else {
        settings.set(p.index, value);
      }
    }
  }
  for (const key of Object.keys(list))
    if (!parameters.some((p) => p.name === key)) notes.push(`unknown parameter "${key}" skipped`);
  const modulations = 'modulations' in document ? modulationsFromJson(document.modulations, parameters, notes) : null;
  const sound = 'sound' in document ? soundFromJson(document.sound, notes) : null;
  return { settings, notes, modulations, sound };
}

// The usable rows of a "modulations" section, as the kit reads them
// (tools/kit/preset.cpp): a missing amount or smoothing is 0; each row that
// cannot drive one of these parameters is a note.
function modulationsFromJson(list, parameters, notes) {
  if (!Array.isArray(list)) { notes.push('"modulations" is not a list; no rows loaded'); return null; }
  const targets = parameters.map((p) => new ModulationTarget({ name: p.name, kind: modulationKind(p.type),
    minimum: Math.min(p.minimum, p.maximum), maximum: Math.max(p.minimum, p.maximum), base: p.defaultValue }));
  const rows = [];
  list.forEach((entry, i) => {
    const where = `modulation ${i + 1}: `;
    if (!entry || typeof entry !== 'object' || Array.isArray(entry) || typeof entry.source !== 'string' || typeof entry.parameter !== 'string') {
      notes.push(`${where}needs a "source" and a "parameter" text; row skipped`);
      return;
    }
    const row = new Modulation({ source: entry.source, parameter: entry.parameter });
    for (const key of ['amount', 'smoothing']) {
      if (!(key in entry)) continue;
      if (typeof entry[key] !== 'number') { notes.push(`${where}"${key}" is ${typeName(entry[key])}, not a number; row skipped`); return; }
      row[key] = entry[key];
    }
    const refusal = modulationRefusal(row, targets);
    if (refusal) { notes.push(where + refusal); return; }
    rows.push(row);
  });
  return rows;
}

// The "sound" section's settings, each one checked; what is missing or
// unusable stays at its default (an unusable one said in a note).
function soundFromJson(section, notes) {
  if (!section || typeof section !== 'object' || Array.isArray(section)) {
    notes.push('"sound" is not an object; sound settings kept');
    return null;
  }
  const sound = Object.assign({}, defaultSound);
  for (const key of ['attack', 'release', 'gain']) {
    if (!(key in section)) continue;
    const v = section[key];
    if (typeof v === 'number' && Number.isFinite(v) && v > 0) sound[key] = v;
    else notes.push(`sound: "${key}" must be a number above 0, found ${JSON.stringify(v)}; kept ${numberText(sound[key])}`);
  }
  if ('tempo' in section) {
    if (section.tempo === 'tap' || section.tempo === 'follow') sound.tempo = section.tempo;
    else notes.push(`sound: "tempo" is "follow" or "tap", found ${JSON.stringify(section.tempo)}; kept "${sound.tempo}"`);
  }
  return sound;
}

// The host's tempo, as caldrift-live keeps it (tools/live/tempo.cpp): a BPM
// a tap button sets, four beats to the bar.
export class Tempo {
  constructor(bpm = 120) { this.beatsPerMinute = bpm; this.beatPosition = 0; this.taps = []; }
  static get minimumBpm() { return 20; }
  static get maximumBpm() { return 300; }
  advance(seconds) { if (seconds > 0) this.beatPosition += seconds * this.beatsPerMinute / 60; }
  setBpm(bpm) { if (Number.isFinite(bpm)) this.beatsPerMinute = Math.min(Math.max(bpm, Tempo.minimumBpm), Tempo.maximumBpm); }
  // Two or more taps no more than two seconds apart set the BPM from their
  // mean interval; each tap puts the beat on its nearest whole beat.
  tap(now) {
    const last = this.taps[this.taps.length - 1];
    if (this.taps.length && (now - last > 2 || now <= last)) this.taps = [];
    this.taps.push(now);
    if (this.taps.length > 8) this.taps.shift();
    if (this.taps.length >= 2) this.setBpm(60 * (this.taps.length - 1) / (this.taps[this.taps.length - 1] - this.taps[0]));
    this.snapToBeat();
  }
  // A beat heard (following the sound): the BPM the sound gives, when it
  // gives one, and the beat on its nearest whole beat, as a tap.
  beat(bpm) {
    if (bpm > 0) this.setBpm(bpm);
    this.snapToBeat();
  }
  // std::round: halves away from zero.
  snapToBeat() { this.beatPosition = Math.sign(this.beatPosition) * Math.round(Math.abs(this.beatPosition)); }
  get bpm() { return this.beatsPerMinute; }
  get barPhase() { const bar = this.beatPosition / 4; return bar - Math.floor(bar); }
}
