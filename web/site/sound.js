// The page's "Sound" part: sound from the microphone (asked for only when
// chosen) or from the video file being played, heard through Web Audio (an
// audio worklet, sound_tap.js, hands the raw samples to SoundAnalyser); a
// meter of level, bands and beats; rows of modulations (ModulationSet) that
// move the plugin's parameters around the panel's values each frame; and
// "Follow the sound" in place of the tapped tempo. The parameters a row can
// name come from the plugin's own list.
import { SoundAnalyser, SoundSettings, SoundFeatures } from './sound_analysis.js';
import { ModulationSet, ModulationTarget, modulationSources, modulationKind, silentFeatures } from './modulation.js';
import { defaultSound } from './preset.js';

const sourceTexts = { level: 'Level', low: 'Low', mid: 'Mid', high: 'High', beat: 'Beat' };
// How long the beat light stays on after an onset, in seconds of sound.
const beatLightSeconds = 0.12;

function element(tag, props = {}, ...children) {
  const e = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (key === 'class') e.className = value;
    else if (key === 'data') Object.assign(e.dataset, value);
    else if (key in e && typeof value !== 'string') e[key] = value;
    else e.setAttribute(key, value);
  }
  e.append(...children);
  return e;
}

function option(value, text) { const o = document.createElement('option'); o.value = value; o.textContent = text; return o; }

const fixed = (v, digits = 2) => (Math.abs(v) < 0.5 * 10 ** -digits ? 0 : v).toFixed(digits);

// A slider line in the style of the panel's own (a .param: name and value
// above, the range below), so the touch layout's relative drags serve it too.
function sliderLine(name, { min, max, value, format, onInput, label }) {
  const valueText = element('span', { class: 'value' });
  const input = element('input', { type: 'range', min: String(min), max: String(max), step: 'any', 'aria-label': label || name });
  input.value = String(value);
  const show = () => { valueText.textContent = format(Number(input.value)); };
  input.addEventListener('input', () => { show(); onInput(Number(input.value)); });
  show();
  const line = element('div', { class: 'param sound-slider' }, element('label', {}, element('span', {}, name), valueText), input);
  return { line, input, show };
}

export class SoundPanel {
  // page: the page's state (window.caldrift: lib, instance, values, tempo);
  // root: the panel's element to build into; say/unsay: the page's messages;
  // changed: called when something a preset keeps changes.
  constructor(page, root, { say, unsay, changed }) {
    this.page = page;
    this.root = root;
    this.say = say;
    this.unsay = unsay;
    this.changed = changed;
    this.mode = 'off';              // 'off', 'microphone' or 'video'
    this.settings = new SoundSettings(defaultSound);
    this.tempoMode = 'tap';
    this.set = new ModulationSet();
    this.analyser = null;           // while sound comes in
    this.features = null;           // the latest, null without sound
    this.lastFeatures = new SoundFeatures();  // the last heard (silenced when the sound stops)
    this.heardOnsets = 0;           // onsets the tempo has followed
    this.sent = new Set();          // the parameters modulated last frame
    this.context = null;            // the AudioContext, made on the first choice
    this.making = null;             // the promise of it while it is made
    this.input = null;              // { node, stream, video } feeding the tap
    this.tap = null;
    this.ticket = 0;                // the latest choice of source
    this.videoSources = new WeakMap();  // a video element's one MediaElementAudioSourceNode
    this.describeParameters();
    this.build();
  }

  // The plugin's parameters that rows can drive (ranges and events), by name.
  describeParameters() {
    this.parameters = new Map();
    for (const p of this.page.lib.parameters) {
      const kind = modulationKind(p.type);
      if (kind !== 'range' && kind !== 'event') continue;
      this.parameters.set(p.name, { index: p.index, kind, minimum: Math.min(p.minimum, p.maximum), maximum: Math.max(p.minimum, p.maximum), name: p.name });
    }
  }

  // This frame's ModulationTargets: each parameter with the panel's value as its base.
  targets() {
    const values = this.page.values;
    return [...this.parameters.values()].map((p) => new ModulationTarget({ name: p.name, kind: p.kind, minimum: p.minimum, maximum: p.maximum,
      base: values.has(p.index) ? values.get(p.index) : 0 }));
  }

  get following() { return this.tempoMode === 'follow'; }

  // ---- the panel ----
  build() {
    const r = this.root;
    r.textContent = '';
    r.append(element('h3', {}, 'Sound'));
    this.sourceMenu = element('select', { id: 'sound-source', 'aria-label': 'Sound' },
      option('off', 'Off'), option('microphone', 'Microphone'), option('video', 'The video\'s sound'));
    this.sourceMenu.addEventListener('change', () => this.choose(this.sourceMenu.value));
    r.append(element('label', {}, 'Sound ', this.sourceMenu));

    // The meter: level and the three bands as bars, the beat as a light, the tempo heard.
    this.bars = {};
    const meter = element('div', { id: 'sound-meter', 'aria-hidden': 'true' });
    for (const key of ['level', 'low', 'mid', 'high']) {
      const fill = element('span', { class: 'fill' });
      this.bars[key] = fill;
      meter.append(element('div', { class: 'bar', data: { feature: key } }, element('span', { class: 'name' }, sourceTexts[key]), element('span', { class: 'track' }, fill)));
    }
    this.beatLight = element('span', { id: 'sound-beat', class: 'beat' });
    this.heardBpm = element('span', { id: 'sound-bpm' }, '– BPM');
    meter.append(element('div', { class: 'beats' }, this.beatLight, element('span', {}, 'Beat'), this.heardBpm));
    r.append(meter);

    this.tempoMenu = element('select', { id: 'tempo-source', 'aria-label': 'Tempo' }, option('tap', 'Tap'), option('follow', 'Follow the sound'));
    this.tempoMenu.addEventListener('change', () => { this.setTempoMode(this.tempoMenu.value); this.changed(); });
    r.append(element('label', {}, 'Tempo ', this.tempoMenu));

    const settingsChanged = () => { if (this.analyser) this.analyser.setSettings(this.settings); this.changed(); };
    this.gainLine = sliderLine('Gain', { min: 0, max: 8, value: this.settings.gain, format: (v) => `×${fixed(v)}`,
      label: 'Sound gain', onInput: (v) => { this.settings.gain = v; settingsChanged(); } });
    this.attackLine = sliderLine('Attack', { min: 0.001, max: 0.5, value: this.settings.attack, format: (v) => `${(v * 1000).toFixed(0)} ms`,
      label: 'Sound attack', onInput: (v) => { this.settings.attack = v; settingsChanged(); } });
    this.releaseLine = sliderLine('Release', { min: 0.01, max: 3, value: this.settings.release, format: (v) => `${(v * 1000).toFixed(0)} ms`,
      label: 'Sound release', onInput: (v) => { this.settings.release = v; settingsChanged(); } });
    r.append(this.gainLine.line, this.attackLine.line, this.releaseLine.line);

    this.rowsRoot = element('div', { id: 'modulations' });
    this.addButton = element('button', { id: 'modulation-add' }, 'Add modulation');
    this.addButton.addEventListener('click', () => this.addRow());
    r.append(this.rowsRoot, element('div', { class: 'row' }, this.addButton));
  }

  // A new row: the level on the plugin's first range parameter, by half its range.
  addRow() {
    const first = [...this.parameters.values()].find((p) => p.kind === 'range');
    if (!first) return;
    this.set.add({ source: 'level', parameter: first.name, amount: (first.maximum - first.minimum) / 2, smoothing: 0.1 }, this.targets());
    this.showRows();
    this.changed();
  }

  removeRow(index) {
    this.set.remove(index);
    this.showRows();
    this.changed();
  }

  // Replaces a row by an edited copy; a change of parameter keeps its
  // amount's share of the range.
  editRow(index, edit) {
    const row = { ...this.set.rows()[index], ...edit };
    const before = this.parameters.get(this.set.rows()[index].parameter);
    const p = this.parameters.get(row.parameter);
    if (edit.parameter && before && p && p !== before && p.kind === 'range') {
      const share = before.kind === 'range' && before.maximum !== before.minimum ? row.amount / (before.maximum - before.minimum) : 0.5;
      row.amount = share * (p.maximum - p.minimum);
    }
    // An event follows the beat only; amount and smoothing mean nothing to it.
    if (p && p.kind === 'event') Object.assign(row, { source: 'beat', amount: 0, smoothing: 0 });
    const note = this.set.replace(index, row, this.targets());
    if (note) this.say(note, { what: 'modulation', note: true });
    this.showRows();
    this.changed();
  }

  showRows() {
    this.rowsRoot.textContent = '';
    this.set.rows().forEach((row, index) => {
      const p = this.parameters.get(row.parameter);
      const isEvent = p && p.kind === 'event';
      const source = element('select', { class: 'modulation-source', 'aria-label': `Modulation ${index + 1}: source` },
        ...modulationSources().map((s) => option(s, sourceTexts[s])));
      source.value = row.source;
      source.disabled = isEvent;
      source.addEventListener('change', () => this.editRow(index, { source: source.value }));
      const parameter = element('select', { class: 'modulation-parameter', 'aria-label': `Modulation ${index + 1}: parameter` });
      for (const q of this.parameters.values()) parameter.append(option(q.name, q.name));
      parameter.value = row.parameter;
      parameter.addEventListener('change', () => this.editRow(index, { parameter: parameter.value }));
      const remove = element('button', { class: 'modulation-remove', title: 'Remove this modulation', 'aria-label': `Remove modulation ${index + 1}` }, '×');
      remove.addEventListener('click', () => this.removeRow(index));
      const line = element('div', { class: 'modulation', data: { index: String(index) } },
        element('div', { class: 'modulation-head' }, source, element('span', { class: 'arrow' }, '→'), parameter, remove));
      if (p && p.kind === 'range') {
        const span = p.maximum - p.minimum;
        const amount = sliderLine('Amount', { min: -span, max: span, value: row.amount, label: `Modulation ${index + 1}: amount`,
          format: (v) => `${v > 0 ? '+' : ''}${fixed(v)}`, onInput: (v) => { row.amount = v; this.changed(); } });
        const smoothing = sliderLine('Smoothing', { min: 0, max: 2, value: row.smoothing, label: `Modulation ${index + 1}: smoothing`,
          format: (v) => `${(v * 1000).toFixed(0)} ms`, onInput: (v) => { row.smoothing = v; this.changed(); } });
        line.append(amount.line, smoothing.line);
      } else if (isEvent) {
        line.append(element('div', { class: 'note' }, `Each beat presses "${row.parameter}".`));
      }
      this.rowsRoot.append(line);
    });
  }

  setTempoMode(mode) {
    this.tempoMode = mode === 'follow' ? 'follow' : 'tap';
    this.tempoMenu.value = this.tempoMode;
    const tap = document.getElementById('tap');
    if (tap) { tap.disabled = this.following; tap.title = this.following ? 'The tempo follows the sound' : ''; }
  }

  // ---- presets ----
  presetSection() {
    return { modulations: this.set.rows().map((r) => ({ ...r })), settings: { ...this.settings, tempo: this.following ? 'follow' : 'tap' } };
  }

  // What a preset's sections hold (null: the preset has no such section,
  // and what is here stays).
  load({ modulations, sound }) {
    if (modulations) {
      this.set.clear();
      const targets = this.targets();
      for (const row of modulations) this.set.add(row, targets);
      this.showRows();
    }
    if (sound) {
      this.settings = new SoundSettings(sound);
      if (this.analyser) this.analyser.setSettings(this.settings);
      this.gainLine.input.value = String(this.settings.gain); this.gainLine.show();
      this.attackLine.input.value = String(this.settings.attack); this.attackLine.show();
      this.releaseLine.input.value = String(this.settings.release); this.releaseLine.show();
      this.setTempoMode(sound.tempo);
    }
  }

  // ---- sound in ----
  // A choice of the menu: what came in before stops; the microphone is
  // asked for now, the video's sound joins whatever video plays.
  async choose(mode) {
    const ticket = ++this.ticket;
    this.unsay('microphone');
    this.unsay('sound');
    this.disconnect();
    this.mode = 'off';
    this.showMeter(null);
    this.sourceMenu.value = mode;
    if (mode === 'off') return;
    const ready = await this.ensureContext();
    if (ticket !== this.ticket) return;  // chosen otherwise meanwhile
    if (!ready) { this.sourceMenu.value = 'off'; return; }
    if (mode === 'microphone') {
      const stream = await this.askMicrophone();
      if (ticket !== this.ticket) { if (stream) for (const track of stream.getTracks()) track.stop(); return; }
      if (!stream) { this.sourceMenu.value = 'off'; return; }
      this.connect({ node: this.context.createMediaStreamSource(stream), stream });
    }
    this.mode = mode;  // the video's: connected on the next frame, to the video playing then
    if (mode === 'video' && this.page.source.kind !== 'video')
      this.say('No video plays now: its sound is heard once a video is chosen under Input.', { what: 'sound', note: true });
  }

  // The audio context with the tap's worklet loaded, made once (a second
  // choice while the first is being made waits for the same one).
  async ensureContext() {
    if (!this.making) this.making = this.makeContext().then((made) => { if (!made) this.making = null; return made; });
    const made = await this.making;
    if (made) await this.context.resume().catch(() => {});
    return made;
  }

  async makeContext() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) {
      this.say('This browser has no Web Audio; the fire goes on without sound.', { what: 'sound' });
      return false;
    }
    const context = new Context();
    if (!context.audioWorklet) {
      this.say('Sound needs this page served from localhost or over https (no audio worklet here); the fire goes on without sound.', { what: 'sound' });
      context.close();
      return false;
    }
    try {
      await context.audioWorklet.addModule('sound_tap.js');
    } catch (e) {
      this.say(`Sound could not start (${e && e.message ? e.message : e}); the fire goes on without sound.`, { what: 'sound' });
      context.close();
      return false;
    }
    this.context = context;
    return true;
  }

  // The microphone's stream, or null with the reason said (as the camera's).
  async askMicrophone() {
    if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
      this.say('The microphone needs this page served from localhost or over https; the fire goes on without sound.', { what: 'microphone' });
      return null;
    }
    try {
      // The raw sound: no echo cancelling, noise suppression or automatic
      // gain, which would change the level the modulations follow.
      return await navigator.mediaDevices.getUserMedia({ audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false }, video: false });
    } catch (e) {
      const refused = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError');
      this.say(refused ? 'The microphone was refused; the fire goes on without sound. Allow the microphone in the browser to use it.'
        : `No microphone could be opened (${e && e.name ? e.name : e}); the fire goes on without sound.`, { what: 'microphone' });
      return null;
    }
  }

  // The video the page plays, heard: its element's sound goes through the
  // graph (to the tap, and to the speakers as a player would).
  connectVideo(video) {
    let node = this.videoSources.get(video);
    if (!node) {
      node = this.context.createMediaElementSource(video);
      this.videoSources.set(video, node);
    }
    video.muted = false;
    node.connect(this.context.destination);
    this.connect({ node, video });
  }

  connect(input) {
    this.tap = new AudioWorkletNode(this.context, 'caldrift-sound-tap', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
    this.analyser = new SoundAnalyser(this.context.sampleRate, this.settings);
    this.heardOnsets = 0;
    const analyser = this.analyser;
    this.tap.port.onmessage = (e) => { if (this.analyser === analyser) analyser.feed(e.data); };
    input.node.connect(this.tap);
    // The tap outputs silence; joined to the destination so that it runs.
    this.tap.connect(this.context.destination);
    this.input = input;
  }

  // Sound off: the analyser goes, the modulated parameters glide back to the
  // panel's values (the rows stay).
  disconnect() {
    if (this.input) {
      try { this.input.node.disconnect(); } catch (e) { /* already */ }
      if (this.input.stream) for (const track of this.input.stream.getTracks()) track.stop();
      if (this.input.video) this.input.video.muted = true;
    }
    if (this.tap) { this.tap.port.onmessage = null; this.tap.disconnect(); }
    this.input = null; this.tap = null; this.analyser = null; this.features = null;
  }

  stop() { this.choose('off'); }

  // ---- each frame ----
  // Sends the modulated values and presses the beat's events for a frame
  // dt seconds after the last; with "Follow the sound", a new onset sets the
  // tempo. The panel's values are the base.
  drive(dt) {
    const page = this.page;
    if (this.mode === 'video') {
      const video = page.source.kind === 'video' ? page.source.element : null;
      if (!this.input || this.input.video !== video) {
        this.disconnect();
        if (video) this.connectVideo(video);
      }
    }
    // Without sound the rows get silent features: the parameters glide back.
    this.features = this.analyser ? this.analyser.features() : null;
    if (this.features) this.lastFeatures = this.features;
    else this.lastFeatures = silentFeatures(this.lastFeatures);
    if (!page.instance) return;
    const { values, events } = this.set.apply(this.targets(), this.lastFeatures, dt);
    const sent = new Set();
    for (const { parameter, value } of values) {
      page.instance.setIndex(this.parameters.get(parameter).index, value);
      sent.add(parameter);
    }
    // A parameter whose last row went: the panel's value again.
    for (const name of this.sent) if (!sent.has(name)) page.instance.setIndex(this.parameters.get(name).index, page.values.get(this.parameters.get(name).index));
    this.sent = sent;
    for (const name of events) page.instance.press(name);
    // "Follow the sound": each new onset sets the tempo, as a tap does.
    if (this.features && this.features.onsets > this.heardOnsets && this.following) page.tempo.beat(this.features.bpm);
    if (this.features) this.heardOnsets = this.features.onsets;
    this.showMeter(this.features);
  }

  showMeter(f) {
    if (this.root.offsetParent === null && f) return;  // the panel is hidden: nothing to show
    for (const key of ['level', 'low', 'mid', 'high']) this.bars[key].style.width = `${(f ? f[key] : 0) * 100}%`;
    const lit = !!f && f.lastOnsetTime >= 0 && f.time - f.lastOnsetTime < beatLightSeconds;
    this.beatLight.classList.toggle('on', lit);
    this.heardBpm.textContent = f && f.bpm > 0 ? `${f.bpm.toFixed(1)} BPM` : '– BPM';
  }
}
