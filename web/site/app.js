// The page: an FFGL host (ffgl_host.js) running the Caldrift plugin module
// on a WebGL2 canvas, with its input (demo scene, camera, picture or video),
// the panel built from the plugin's parameters, tempo, presets and
// recording. Nothing of the effect is here: every picture comes from
// plugMain.
import createCaldriftModule from './caldrift.js';
import { PluginLibrary, HostError, ParameterType, glRequirementProblem } from './ffgl_host.js';
import { presetToJson, presetFromJson, PresetError, Tempo, nearestOption } from './preset.js';
import { GpuDemoScene } from './demo_gpu.js';
import { recordingFormat, captureName, photo, canShareFile, shareOrDownload, download } from './capture.js';
import { setupSheet, touchSliders } from './mobile.js';
import { registerServiceWorker } from './offline.js';
import { SoundPanel } from './sound.js';
import { SizeGovernor } from './sizing.js';

const query = new URLSearchParams(location.search);
// ?step=S: a fixed time step of S seconds per frame (as caldrift-render);
// ?size=WxH: the output's size in pixels, shown scaled to the window
// (otherwise the size follows the frame rate: sizing.js);
// ?manual: frames only when window.caldrift.renderFrames asks (tests), one
// device pixel per CSS pixel unless ?size says otherwise;
// ?demo-start=N: the demo scene's first frame index at a fixed step (-30
// starts a second early, as caldrift-render's one-second pre-roll does).
const fixedStep = Math.min(Number(query.get('step')) || 0, 0.1);
const fixedSize = /^(\d+)x(\d+)$/.exec(query.get('size') || '');
const manual = query.has('manual');
const demoStart = Math.trunc(Number(query.get('demo-start')) || 0);
const storageKey = 'caldrift.preset';

// The module's code, fetched and compiled at once, compiled while it
// downloads (index.html preloads it), beside the rest of the page's start.
const wasmModule = (typeof WebAssembly.compileStreaming === 'function'
  ? WebAssembly.compileStreaming(fetch('caldrift.wasm', { credentials: 'same-origin' }))
  : Promise.reject(new Error('no compileStreaming')))
  // A server that does not say application/wasm: compiled once downloaded.
  .catch(() => fetch('caldrift.wasm', { credentials: 'same-origin' }).then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b)));
let wasmFailed;
const wasmFailure = new Promise((resolve, reject) => { wasmFailed = reject; });
// The module factory's hook: the instance made from the module compiled above.
function instantiateWasm(imports, receive) {
  wasmModule.then((module) => WebAssembly.instantiate(module, imports)).then((instance) => receive(instance), (e) => wasmFailed(e));
  return {};
}

const $ = (id) => document.getElementById(id);
const canvas = $('output');
const page = {
  lib: null, gl: null, instance: null, input: null, source: { kind: 'demo' }, values: new Map(),
  tempo: new Tempo(120), frameIndex: 0, startTime: performance.now(), firstFrameMs: null,
  running: false, lost: false, widgets: new Map(), errors: [],
  facing: 'user', mirrored: false, cameraCount: 0, capture: null,
  // The drawn size's governor: none at a fixed size or in manual mode.
  sizing: fixedSize || manual ? null : new SizeGovernor({ devicePixelRatio: window.devicePixelRatio || 1 }),
};
window.caldrift = page;

// ---- messages ----
function say(text, { what = 'error', note = false, button = null } = {}) {
  const box = document.createElement('div');
  box.className = 'message' + (note ? ' note' : '');
  box.dataset.what = what;
  box.textContent = text;
  if (button) {
    const b = document.createElement('button');
    b.textContent = button.label;
    b.addEventListener('click', button.action);
    box.appendChild(b);
  }
  const close = document.createElement('button');
  close.textContent = '×';
  close.title = 'Dismiss';
  close.addEventListener('click', () => box.remove());
  box.appendChild(close);
  $('messages').appendChild(box);
  // window.caldriftNoteSeconds (tests): how long a note stays, 8 s unless told.
  if (note) setTimeout(() => box.remove(), 1000 * (Number(window.caldriftNoteSeconds) || 8));
  return box;
}
function unsay(what) { for (const m of $('messages').querySelectorAll(`[data-what="${what}"]`)) m.remove(); }

// ---- output size ----
function outputSize() {
  if (fixedSize) return [Number(fixedSize[1]), Number(fixedSize[2])];
  // The canvas's own box (the whole window on a desktop, the window beside
  // the bar in the touch layout) at the governor's device pixels per CSS pixel.
  const scale = page.sizing ? page.sizing.scale : 1;
  const box = [canvas.clientWidth || window.innerWidth, canvas.clientHeight || window.innerHeight];
  return box.map((n) => Math.max(1, Math.round(n * scale)));
}

// ---- input ----
function makeInputTexture() {
  const gl = page.gl;
  const record = page.lib.createTexture();
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, record.texture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
  gl.bindTexture(gl.TEXTURE_2D, null);
  page.input = Object.assign(record, { width: 0, height: 0 });
}

// The demo scene at the output's size (at most 1920 pixels on the longer
// side on the GPU, 640 wide when it falls back to the CPU), the frame for
// this moment.
function demoSize() {
  const [w, h] = [page.instance.width, page.instance.height];
  const s = page.demoScene ? Math.min(1, 1920 / Math.max(w, h)) : Math.min(1, 640 / w);
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
}

function uploadInput() {
  const gl = page.gl, input = page.input, source = page.source;
  gl.activeTexture(gl.TEXTURE0);
  if (source.kind === 'demo') {
    const [w, h] = demoSize();
    const rate = fixedStep > 0 ? 1 / fixedStep : 60;
    const index = fixedStep > 0 ? demoStart + page.frameIndex : Math.floor((performance.now() - page.startTime) / 1000 * rate);
    // Drawn on the GPU straight into the input texture; the WebAssembly
    // scene (the same pictures, on the CPU) only if that program failed.
    if (page.demoScene) {
      page.demoScene.draw(input.texture, index, rate, w, h, input.width !== w || input.height !== h || input.from !== 'demo');
      input.width = w; input.height = h; input.from = 'demo';
      return;
    }
    const m = page.lib.module;
    const pointer = m._cd_demo_frame(index, rate, w, h);
    if (!pointer) return;
    gl.bindTexture(gl.TEXTURE_2D, input.texture);
    // Premultiplied rows, bottom-up: as GL wants them, no conversion.
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, m.HEAPU8.subarray(pointer, pointer + w * h * 4));
    input.width = w; input.height = h; input.from = 'wasm';
  } else {
    const element = source.element;
    const ready = source.kind === 'picture' ? source.fresh : element.readyState >= 2 && element.videoWidth > 0;
    if (!ready) return;
    const w = source.kind === 'picture' ? element.naturalWidth : element.videoWidth;
    const h = source.kind === 'picture' ? element.naturalHeight : element.videoHeight;
    gl.bindTexture(gl.TEXTURE_2D, input.texture);
    // Top row last (GL's origin is bottom-left), colour premultiplied by alpha, as FFGL inputs are.
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, true);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, true);
    // The element straight into the texture: its storage is made only when
    // the size or the source changes, every other frame is written in place.
    if (input.width !== w || input.height !== h || input.from !== source.kind) {
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, w, h, 0, gl.RGBA, gl.UNSIGNED_BYTE, element);
    } else {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, element);
    }
    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    input.width = w; input.height = h; input.from = source.kind;
    source.fresh = false;
  }
  gl.bindTexture(gl.TEXTURE_2D, null);
}

// Resolves once a frame of the video can really be drawn: one the browser
// has presented (requestVideoFrameCallback), or where the browser lacks
// that, once the video's time has moved on from its first frame. Until then
// the input that was there (the demo scene, the last picture) stays: an
// element that only says it has data may still give WebGL a black frame.
function firstFrame(video) {
  return new Promise((resolve) => {
    if (typeof video.requestVideoFrameCallback === 'function') { video.requestVideoFrameCallback(() => resolve()); return; }
    const check = () => { if (video.readyState >= 2 && video.currentTime > 0) { video.removeEventListener('timeupdate', check); resolve(); } };
    video.addEventListener('timeupdate', check);
  });
}

// The input choices in flight: a later choice wins over one still waiting
// for its first frame.
let inputTicket = 0;

function stopSource(s = page.source) {
  if (s.stream) for (const track of s.stream.getTracks()) track.stop();
  if (s.element && s.kind === 'video') s.element.pause();
  if (s.url) URL.revokeObjectURL(s.url);
}

function useDemo() {
  inputTicket++;
  stopSource();
  showCamera(false);
  page.source = { kind: 'demo' };
  $('input-kind').value = 'demo';
  rememberInput('demo');
}

async function useCamera() {
  unsay('camera');
  if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
    say('The camera needs this page served from localhost or over https; the demo scene goes on.', { what: 'camera' });
    useDemo();
    return;
  }
  const ticket = ++inputTicket;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: page.facing, width: { ideal: 1280 }, height: { ideal: 720 } }, audio: false });
  } catch (e) {
    const refused = e && (e.name === 'NotAllowedError' || e.name === 'SecurityError');
    say(refused ? 'The camera was refused; the demo scene goes on. Allow the camera in the browser to use it.'
      : `No camera could be opened (${e && e.name ? e.name : e}); the demo scene goes on.`, { what: 'camera' });
    useDemo();
    return;
  }
  const video = document.createElement('video');
  video.muted = true; video.playsInline = true; video.srcObject = stream;
  const shown = firstFrame(video);
  await video.play().catch(() => {});
  await shown;
  if (ticket !== inputTicket) { stopSource({ stream, element: video }); return; }
  stopSource();
  page.source = { kind: 'camera', element: video, stream, facing: page.facing };
  $('input-kind').value = 'camera';
  rememberInput('camera');
  // The front camera shows as a mirror does, as selfie views do.
  setMirror(page.facing === 'user');
  try {
    page.cameraCount = (await navigator.mediaDevices.enumerateDevices()).filter((d) => d.kind === 'videoinput').length;
  } catch (e) { page.cameraCount = 1; }
  showCamera(true);
}

// The camera's own controls: the mirror always, the switch where there is
// more than one camera. Photos and recordings are never mirrored.
function showCamera(on) {
  $('camera-row').hidden = !on;
  $('camera-switch').hidden = !(on && page.cameraCount > 1);
  $('quick-camera').textContent = on && page.cameraCount > 1 ? 'Switch camera' : 'Use camera';
  if (!on) setMirror(false);
}

function setMirror(on) {
  page.mirrored = on;
  canvas.classList.toggle('mirrored', on);
  $('mirror').setAttribute('aria-pressed', String(on));
}

function switchCamera() {
  page.facing = page.facing === 'user' ? 'environment' : 'user';
  useCamera();
}

function notMedia(file) {
  say(`"${file.name}" is not a picture or video this browser can open; the input stays as it was.`, { what: 'bad-file' });
  $('input-kind').value = page.source.kind === 'demo' ? 'demo' : page.source.kind === 'camera' ? 'camera' : 'file';
}

function useFile(file) {
  unsay('bad-file');
  const url = URL.createObjectURL(file);
  const isVideo = file.type.startsWith('video/');
  if (!isVideo && !file.type.startsWith('image/')) {
    URL.revokeObjectURL(url);
    notMedia(file);
    return;
  }
  const ticket = ++inputTicket;
  if (isVideo) {
    const video = document.createElement('video');
    video.muted = true; video.loop = true; video.playsInline = true;
    video.addEventListener('loadeddata', async () => {
      const shown = firstFrame(video);
      video.play().catch(() => {});
      await shown;
      if (ticket !== inputTicket) { stopSource({ kind: 'video', element: video, url }); return; }
      stopSource();
      page.source = { kind: 'video', element: video, url, name: file.name };
      $('input-kind').value = 'file';
    }, { once: true });
    video.addEventListener('error', () => { URL.revokeObjectURL(url); notMedia(file); }, { once: true });
    video.src = url;
  } else {
    const picture = new Image();
    picture.addEventListener('load', () => {
      if (ticket !== inputTicket) { URL.revokeObjectURL(url); return; }
      stopSource();
      page.source = { kind: 'picture', element: picture, url, fresh: true, name: file.name };
      $('input-kind').value = 'file';
    }, { once: true });
    picture.addEventListener('error', () => { URL.revokeObjectURL(url); notMedia(file); }, { once: true });
    picture.src = url;
  }
}

// ---- parameters and panel ----
const isText = (p) => p.type === ParameterType.text || p.type === ParameterType.file;

// The widget a parameter gets, as caldrift-live decides (tools/kit/panel_model.cpp).
function widgetFor(p) {
  switch (p.type) {
    case ParameterType.boolean: return 'checkbox';
    case ParameterType.event: return 'button';
    case ParameterType.option: return p.options.length ? 'combo' : 'not shown';
    case ParameterType.integer: return 'whole slider';
    case ParameterType.text: case ParameterType.file: return 'not shown';  // no text parameters to edit here
    case ParameterType.buffer: return 'not shown';
    default: return 'slider';
  }
}

// One section per group, in the order the plugin lists them.
function panelSections(parameters) {
  const sections = [];
  parameters.forEach((p, i) => {
    const title = p.group || 'Parameters';
    let s = sections.find((q) => q.title === title);
    if (!s) sections.push(s = { title, parameters: [] });
    s.parameters.push(i);
  });
  return sections;
}

function setValue(p, value, { quiet = false } = {}) {
  if (!page.instance) return;
  try {
    page.instance.setIndex(p.index, value);
  } catch (e) {
    say(String(e.message || e));
    return;
  }
  page.values.set(p.index, page.instance.getIndex(p.index));
  showValue(p);
  if (!quiet) remember();
}

function showValue(p) {
  const w = page.widgets.get(p.index);
  if (!w || !page.instance) return;
  const value = page.values.has(p.index) ? page.values.get(p.index) : p.defaultValue;
  if (w.kind === 'slider' || w.kind === 'whole slider') {
    w.control.value = String(value);
    w.valueText.textContent = page.instance.display(p.index);
  } else if (w.kind === 'combo') {
    w.control.value = String(nearestOption(p, value));
  } else if (w.kind === 'checkbox') {
    w.control.checked = value > 0.5;
  }
}

function buildPanel() {
  const root = $('parameters');
  root.textContent = '';
  page.widgets.clear();
  const parameters = page.lib.parameters;
  for (const section of panelSections(parameters)) {
    const heading = document.createElement('h3');
    heading.textContent = section.title;
    root.appendChild(heading);
    for (const i of section.parameters) {
      const p = parameters[i];
      const kind = widgetFor(p);
      if (kind === 'not shown') continue;
      const row = document.createElement('div');
      row.className = 'param';
      row.dataset.name = p.name;
      row.dataset.kind = kind;
      const label = document.createElement('label');
      const name = document.createElement('span');
      name.textContent = p.name;
      const valueText = document.createElement('span');
      valueText.className = 'value';
      label.append(name, valueText);
      let control;
      if (kind === 'slider' || kind === 'whole slider') {
        control = document.createElement('input');
        control.type = 'range';
        control.min = String(p.minimum); control.max = String(p.maximum);
        control.step = kind === 'whole slider' ? '1' : 'any';
        control.addEventListener('input', () => setValue(p, Number(control.value)));
      } else if (kind === 'combo') {
        control = document.createElement('select');
        p.options.forEach((text, e) => { const o = document.createElement('option'); o.value = String(e); o.textContent = text; control.appendChild(o); });
        control.addEventListener('change', () => setValue(p, p.optionValues[Number(control.value)]));
      } else if (kind === 'checkbox') {
        control = document.createElement('input');
        control.type = 'checkbox';
        control.addEventListener('change', () => setValue(p, control.checked ? 1 : 0));
      } else {
        control = document.createElement('button');
        control.textContent = p.name;
        control.addEventListener('click', () => page.instance && page.instance.press(p.name));
        name.textContent = '';
      }
      control.setAttribute('aria-label', p.name);
      row.append(label, control);
      if (kind !== 'button') {
        const reset = document.createElement('button');
        reset.className = 'reset';
        reset.textContent = 'R';
        reset.title = `Put "${p.name}" back to its default`;
        reset.addEventListener('click', () => setValue(p, p.defaultValue));
        row.appendChild(reset);
      } else {
        row.appendChild(document.createElement('span'));
      }
      root.appendChild(row);
      page.widgets.set(p.index, { kind, control, valueText, row });
      showValue(p);
    }
  }
}

function resetAll() {
  for (const p of page.lib.parameters) if (p.type !== ParameterType.event && !isText(p)) setValue(p, p.defaultValue, { quiet: true });
  remember();
}

// ---- presets ----
function presetText() { return presetToJson(page.lib.info, page.lib.parameters, page.values, page.sound && page.sound.presetSection()); }

function remember() {
  try { localStorage.setItem(storageKey, presetText()); } catch (e) { /* storage off: choices last for this visit only */ }
}

// The input the visitor last chose ('camera' or 'demo'); kept apart from the
// preset, so that loading the kept choices on a visit's start leaves it.
function rememberInput(kind) {
  try { localStorage.setItem(storageKey + '.input', kind); } catch (e) { /* storage off */ }
}

function applyPreset(text, source, { quiet = false } = {}) {
  const { settings, notes, modulations, sound } = presetFromJson(text, page.lib.info, page.lib.parameters, source);
  for (const [index, value] of settings) setValue(page.lib.parameters[index], value, { quiet: true });
  if (page.sound) page.sound.load({ modulations, sound });
  remember();
  if (!quiet) for (const note of notes) say(note, { what: 'preset-note', note: true });
  return notes;
}

function loadPresetFile(file) {
  unsay('bad-preset');
  file.text().then((text) => {
    try {
      applyPreset(text, `"${file.name}"`);
      say(`Preset "${file.name}" loaded.`, { what: 'preset-loaded', note: true });
    } catch (e) {
      if (!(e instanceof PresetError)) throw e;
      say(`${e.message}; nothing was changed.`, { what: 'bad-preset' });
    }
  });
}

function savePreset() {
  const blob = new Blob([presetText()], { type: 'application/json' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = 'caldrift-preset.json';
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// ---- recording ----
let recorder = null;
function toggleRecording() {
  const button = $('record');
  if (recorder) { recorder.stop(); return; }
  if (typeof MediaRecorder === 'undefined' || !canvas.captureStream) {
    say('This browser cannot record the canvas (no MediaRecorder).', { what: 'record' });
    return;
  }
  const format = recordingFormat();
  if (!format) {
    say('This browser records none of VP9 WebM, VP8 WebM and MP4.', { what: 'record' });
    return;
  }
  const stream = canvas.captureStream(30);
  const chunks = [];
  try {
    recorder = new MediaRecorder(stream, { mimeType: format.mimeType, videoBitsPerSecond: 8e6 });
  } catch (e) {
    for (const track of stream.getTracks()) track.stop();
    recorder = null;
    say(`Recording could not start (${e.message || e}).`, { what: 'record' });
    return;
  }
  const started = performance.now();
  page.recordedBytes = 0;
  recorder.addEventListener('dataavailable', (e) => { if (e.data.size) { chunks.push(e.data); page.recordedBytes += e.data.size; } });
  recorder.addEventListener('stop', () => {
    for (const track of stream.getTracks()) track.stop();
    const blob = new Blob(chunks, { type: format.type });
    const link = $('download');
    if (link.href) URL.revokeObjectURL(link.href);
    link.href = URL.createObjectURL(blob);
    link.download = captureName(format.extension);
    link.textContent = `Download recording (${((performance.now() - started) / 1000).toFixed(1)} s, ${(blob.size / 1e6).toFixed(1)} MB)`;
    link.hidden = false;
    page.recording = blob;
    offerShare(new File([blob], link.download, { type: format.type }));
    button.textContent = 'Record';
    button.classList.remove('recording');
    recorder = null;
    if (page.sizing) page.sizing.hold(false);
  });
  // The size drawn stays while the recording runs: a recording has one size.
  if (page.sizing) page.sizing.hold(true);
  recorder.start(250);
  button.textContent = 'Stop recording';
  button.classList.add('recording');
}

// ---- photo and sharing ----
function takePhoto() {
  if (!page.instance || page.lost) return;
  photo(canvas, () => renderFrame()).then((blob) => {
    const file = new File([blob], captureName('png'), { type: 'image/png' });
    page.photo = file;
    // Shareable: the note carries a "Share" of its own, as the sheet may be closed.
    const share = offerShare(file) ? { label: 'Share', action: () => shareOrDownload(file) } : null;
    if (!share) download(file, file.name);
    say(`Photo "${file.name}" taken.`, { what: 'photo', note: true, button: share });
  }, (e) => say(`No photo: ${e.message || e}`, { what: 'photo' }));
}

// Where the browser can share the file, a "Share" button hands it on
// (sharing needs a tap of its own). False where it cannot.
function offerShare(file) {
  page.capture = file;
  const can = canShareFile(file);
  $('share').hidden = !can;
  $('share').textContent = file.type.startsWith('image/') ? 'Share photo' : 'Share recording';
  return can;
}

// ---- frames ----
let last = 0, frameTimes = [], statsAt = 0;
function renderFrame() {
  const [w, h] = outputSize();
  if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
  if (page.instance.width !== w || page.instance.height !== h) page.instance.resize(w, h);
  uploadInput();
  if (!page.input.width) return false;
  const seconds = fixedStep > 0 ? page.frameIndex * fixedStep : (performance.now() - page.startTime) / 1000;
  page.instance.setTime(seconds);
  // The sound's modulations on top of the panel's values, for this frame.
  if (page.sound) page.sound.drive(page.lastSeconds === undefined ? 0 : Math.max(0, seconds - page.lastSeconds));
  page.lastSeconds = seconds;
  page.instance.setBeat(page.tempo.bpm, page.tempo.barPhase);
  page.instance.process(page.input, 0);
  page.frameIndex++;
  if (page.firstFrameMs === null) page.firstFrameMs = performance.now();
  return true;
}

// A hidden page draws nothing (loop stops asking for frames); on its
// return the clock goes on from where it stopped, so the first frame back
// takes a normal step and the frame rate counts only shown frames.
let hiddenAt = null, slowSince = null, looping = false;
document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    if (hiddenAt === null) hiddenAt = performance.now();
    return;
  }
  if (hiddenAt !== null) {
    page.startTime += performance.now() - hiddenAt;
    hiddenAt = null;
    last = 0; frameTimes = []; slowSince = null;
    if (page.sizing) page.sizing.restart();  // the time away is no frame time
    if (page.running && !manual && !looping) { looping = true; requestAnimationFrame(loop); }
  }
});

// Under 20 frames per second for a few seconds: one note, once a visit,
// pointing at "Quality"; nothing is changed by itself.
function watchRate(fps, now) {
  if (page.slowNoted || fps >= 20) { slowSince = null; return; }
  if (slowSince === null) slowSince = now;
  else if (now - slowSince >= 3000) {
    page.slowNoted = true;
    say(`Frames come slowly here (${fps.toFixed(0)} per second): a lower "Quality" (under Output) makes them smoother.`, { what: 'slow', note: true });
  }
}

function loop(now) {
  if (!page.running || document.hidden) { looping = false; return; }
  requestAnimationFrame(loop);
  if (page.lost) return;
  const dt = last ? (now - last) / 1000 : 0;
  last = now;
  page.tempo.advance(fixedStep > 0 ? fixedStep : dt);
  try {
    renderFrame();
  } catch (e) {
    page.running = false;
    say(`The plugin stopped: ${e.message || e}`, { what: 'plugin' });
    throw e;
  }
  if (dt > 0) {
    frameTimes.push(dt);
    // The next frame is drawn at the governor's size; the instance is
    // resized there, as FFGL hosts resize, and the fire goes on.
    // window.caldriftFrameSeconds (tests): the frame time it is told instead,
    // a number or a function of the size drawn.
    const told = window.caldriftFrameSeconds;
    if (page.sizing) page.sizing.observe((typeof told === 'function' ? told(canvas.width, canvas.height) : Number(told)) || dt, now);
  }
  if (now - statsAt > 500 && frameTimes.length) {
    const mean = frameTimes.reduce((a, b) => a + b, 0) / frameTimes.length;
    $('stats').textContent = `${(1 / mean).toFixed(1)} fps · ${(mean * 1000).toFixed(1)} ms/frame · drawn at ${canvas.width}×${canvas.height}`;
    page.fps = 1 / mean;
    watchRate(page.fps, now);
    frameTimes = [];
    statsAt = now;
  }
  $('bpm').textContent = `${page.tempo.bpm.toFixed(1)} BPM`;
}

// For tests and the benchmark: n frames now, at the fixed step.
page.renderFrames = (n) => { for (let i = 0; i < n; i++) { page.tempo.advance(fixedStep); renderFrame(); } };
// The canvas's pixels right after a frame, bottom row first, RGBA8.
page.readPixels = () => {
  const gl = page.gl, pixels = new Uint8Array(canvas.width * canvas.height * 4);
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  gl.readPixels(0, 0, canvas.width, canvas.height, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  return { width: canvas.width, height: canvas.height, pixels };
};

// ---- GL context: made, lost, restored ----
function startGl() {
  page.gl = page.lib.createContext(canvas);
  if (!page.gl) throw new HostError('no WebGL2 context');
  const [w, h] = outputSize();
  canvas.width = w; canvas.height = h;
  makeInputTexture();
  if (page.source.kind === 'picture') page.source.fresh = true;  // a new texture: upload the picture again
  try {
    page.demoScene = new GpuDemoScene(page.gl);
  } catch (e) {
    page.demoScene = null;
    page.errors.push(String(e.message || e));
  }
  page.instance = page.lib.instantiate(w, h);
  for (const [index, value] of page.values) page.instance.setIndex(index, value);
  for (const p of page.lib.parameters) if (p.type !== ParameterType.event && !isText(p) && !page.values.has(p.index))
    page.values.set(p.index, page.instance.getIndex(p.index));
}

canvas.addEventListener('webglcontextlost', (e) => {
  e.preventDefault();  // asks the browser to restore it
  page.lost = true;
  say('The WebGL context was lost; waiting for the browser to give it back…', { what: 'context-lost',
    button: { label: 'Reload the page', action: () => location.reload() } });
});
canvas.addEventListener('webglcontextrestored', () => {
  try {
    // The old objects died with the context; the instance goes, a new one comes.
    if (page.instance) { try { page.instance.release(); } catch (e) { /* dead objects */ } }
    page.lib.dropContext();
    startGl();
    page.lost = false;
    unsay('context-lost');
    say('The WebGL context was restored; the fire starts again.', { what: 'context-restored', note: true });
  } catch (e) {
    say(`The WebGL context could not be restored (${e.message || e}).`, { what: 'context-lost',
      button: { label: 'Reload the page', action: () => location.reload() } });
  }
});

// ---- wiring ----
// A tap of the tempo; none while the tempo follows the sound.
function tapTempo() { if (!(page.sound && page.sound.following)) page.tempo.tap(performance.now() / 1000); }

function wire() {
  $('input-kind').addEventListener('change', (e) => {
    const kind = e.target.value;
    if (kind === 'demo') useDemo();
    else if (kind === 'camera') { useCamera(); }
    else $('file-input').click();
  });
  $('file-input').addEventListener('change', (e) => { if (e.target.files[0]) useFile(e.target.files[0]); e.target.value = ''; });
  $('preset-file').addEventListener('change', (e) => { if (e.target.files[0]) loadPresetFile(e.target.files[0]); e.target.value = ''; });
  $('preset-load').addEventListener('click', () => $('preset-file').click());
  $('preset-save').addEventListener('click', savePreset);
  $('reset-all').addEventListener('click', resetAll);
  $('record').addEventListener('click', toggleRecording);
  $('photo').addEventListener('click', takePhoto);
  $('quick-photo').addEventListener('click', takePhoto);
  $('share').addEventListener('click', () => { if (page.capture) shareOrDownload(page.capture); });
  $('camera-switch').addEventListener('click', switchCamera);
  $('mirror').addEventListener('click', () => setMirror(!page.mirrored));
  $('quick-camera').addEventListener('click', () => {
    if (page.source.kind === 'camera' && page.cameraCount > 1) switchCamera();
    else if (page.source.kind !== 'camera') useCamera();
  });
  touchSliders($('parameters'));
  touchSliders($('sound'));
  $('tap').addEventListener('click', tapTempo);
  const fullscreen = () => {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.documentElement.requestFullscreen().catch((e) => say(`Fullscreen was refused (${e.message}).`, { what: 'fullscreen' }));
  };
  $('fullscreen').addEventListener('click', fullscreen);
  document.addEventListener('keydown', (e) => {
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement || e.ctrlKey || e.metaKey || e.altKey) return;
    const key = e.key.toLowerCase();
    if (key === 'h') $('panel').classList.toggle('hidden');
    else if (key === 'f') fullscreen();
    else if (key === 't') tapTempo();
    else if (key === 'b' || key === 'c') {
      const events = page.lib.parameters.filter((p) => p.type === ParameterType.event);
      const p = events[key === 'b' ? 0 : 1];
      if (p && page.instance) page.instance.press(p.name);
    }
  });
  document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', (e) => {
    e.preventDefault();
    document.body.classList.remove('dragging');
    const file = e.dataTransfer.files[0];
    if (!file) return;
    if (file.type === 'application/json' || file.name.toLowerCase().endsWith('.json')) loadPresetFile(file);
    else useFile(file);
  });
}

async function main() {
  setupSheet($('panel'), $('sheet-toggle'), $('sheet-hint'));
  registerServiceWorker(say);
  const problem = glRequirementProblem(canvas);
  if (problem) {
    say(problem.message, { what: problem.what });
    $('stats').textContent = 'not running';
    return;
  }
  page.lib = await Promise.race([wasmFailure, PluginLibrary.load(createCaldriftModule, { fixedStep, instantiateWasm,
    printErr: (text) => { page.errors.push(text); console.warn(text); } })]);
  $('plugin-version').textContent = `${page.lib.info.pluginMajor}.${page.lib.info.pluginMinor}`;
  startGl();
  buildPanel();
  page.sound = new SoundPanel(page, $('sound'), { say, unsay, changed: remember });
  // The choices of the last visit: the preset kept in this browser.
  let kept = null;
  try { kept = localStorage.getItem(storageKey); } catch (e) { /* storage off */ }
  if (kept) { try { applyPreset(kept, 'the kept choices', { quiet: true }); } catch (e) { /* not ours: ignored */ } }
  for (const p of page.lib.parameters) showValue(p);
  wire();
  page.running = true;
  if (!manual) {
    renderFrame();
    looping = true;
    requestAnimationFrame(loop);
  }
  try { if (localStorage.getItem(storageKey + '.input') === 'camera') say('Choose "Camera" under Input to burn your camera again.', { what: 'camera-hint', note: true }); } catch (e) { /* storage off */ }
}

page.ready = main().then(() => true, (e) => {
  say(`Caldrift could not start: ${e.message || e}`, { what: 'start' });
  console.error(e);
  return false;
});
