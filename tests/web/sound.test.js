// The page's "Sound" part in Debian's chromium (headless, SwiftShader)
// through puppeteer-core, with Chromium's fake microphone playing sounds
// this test makes (sound_files.js): a steady sine of known level, clicks at
// a known tempo. What is checked is what the plugin holds (read back through
// the page's FFGL host, code 9), the events the page presses, the tempo it
// sends, the messages it says and the picture. The page runs its own frame
// loop in real time (sound comes in real time); every wait is for a
// condition, frames come as slowly as the machine makes them.
//
//   CALDRIFT_WEB_ROOT   the folder to serve (default build-web/)
//   CALDRIFT_RENDER     caldrift-render, the kit's preset reader (default build/tools/render/caldrift-render)
//   CALDRIFT_LIVE       caldrift-live, which reads and writes presets with sound (default build/tools/live/caldrift-live)
//   CALDRIFT_WEB_KEEP_FRAMES   a folder to keep the compared frames in, as PNGs
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { serve, launch, openPage, renderedFrame, setInPanel, writeFramePng } from './support.js';
import { sine, clicks, quantised, writeWav, videoWithSound, sampleRate, sineBreaks } from './sound_files.js';
import { SoundAnalyser } from '../../web/site/sound_analysis.js';
import { phone, openPhone } from './phone.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(repo, 'build-web'));
const renderer = process.env.CALDRIFT_RENDER || path.join(repo, 'build', 'tools', 'render', 'caldrift-render');
const live = process.env.CALDRIFT_LIVE || path.join(repo, 'build', 'tools', 'live', 'caldrift-live');
// caldrift-live needs a display: the one there is, else one of Xvfb's.
const hasXvfb = spawnSync('xvfb-run', ['--help']).status === 0;
const liveCommand = (args) => (process.env.DISPLAY ? [live, args] : ['xvfb-run', ['-a', live, ...args]]);
const canRunLive = fs.existsSync(live) && (!!process.env.DISPLAY || hasXvfb);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-web-sound-'));
const long = { timeout: 600000 };
const keep = process.env.CALDRIFT_WEB_KEEP_FRAMES;

let site;
const started = serve(root).then((s) => { site = s; });
after(() => { if (site) site.server.close(); fs.rmSync(work, { recursive: true, force: true }); });

// The sounds. The sine's level is what SoundAnalyser (checked against the
// kit's table of cases) makes of the same samples: an envelope of |x| with
// a 10 ms attack and a 250 ms release settles a little under the peak, its
// ripple the release over one half-period. lo..hi is that ripple after the
// first half second, sample by sample.
const sineAmplitude = 0.5, sineHz = 300;
// Seconds of whole sine after which its level is judged: the model's band
// below, and the page's frames (each behind this much unbroken sine).
const sineSettles = 0.5;
const sineFile = writeWav(path.join(work, 'sine.wav'), sine(30, sineAmplitude, sineHz));
const sineLevel = (() => {
  const samples = quantised(sine(4, sineAmplitude, sineHz));
  const analyser = new SoundAnalyser(sampleRate);
  let lo = Infinity, hi = -Infinity;
  for (let i = 0; i < samples.length; i++) {
    analyser.feed(samples.subarray(i, i + 1));
    if (i >= sampleRate * sineSettles) { const { level } = analyser.features(); lo = Math.min(lo, level); hi = Math.max(hi, level); }
  }
  return { lo, hi };
})();
// Clicks every 0.9 s: 66.67 BPM, inside the 60..180 the tempo is folded into.
const beatPeriod = 0.9;
const clickFile = writeWav(path.join(work, 'clicks.wav'), clicks(7.2, beatPeriod, 0.8));
// One hop of the onset detector: how far an onset's time may be from its click.
const hop = 0.01;

// Chromium with its fake microphone playing a file (and the permission
// prompt answered yes).
async function withMicrophone(file, body) {
  await started;
  const chromium = await launch({ camera: true, extra: [`--use-file-for-fake-audio-capture=${file}`] });
  try {
    await body(chromium.browser);
  } finally {
    await chromium.close();
  }
}

// The page in real time, small, at the lowest "Quality" (SwiftShader is slow).
async function openLive(browser, extra = '') {
  const opened = await openPage(browser, `${site.origin}/index.html?size=96x54${extra}`);
  assert.equal(opened.started, true);
  await setInPanel(opened.page, 'Quality', 'Performance');
  return opened;
}

// Records, in the page, every frame's sound and what the plugin held after
// the modulations (parameter `name`), and every event pressed. Given the
// steady sine the sound should be ({ amplitude, frequency }), each frame
// also has `whole`: the seconds of sound it heard since the sine last broke
// (sineBreaks: a block missing or skipped), and `meter`: the level's bar.
async function record(page, name, sine = null) {
  await page.evaluate((name, sine, breaksSource) => {
    const c = window.caldrift, s = c.sound, p = c.lib.parameter(name);
    c.heard = { frames: [], presses: [], breaks: null };
    if (sine) {
      // Every analyser the page connects is fed through a break finder too.
      const sineBreaks = new Function(`return ${breaksSource}`)();
      // One connected before now is taken as broken where it is.
      const follow = (a) => {
        const feed = a.feed.bind(a);
        const breaks = sineBreaks({ ...sine, rate: a.sampleRate() });
        breaks.fed = breaks.lastBreak = a.samplesFed;
        c.heard.breaks = breaks;
        a.feed = (samples, count = samples.length) => { breaks.feed(samples, count); feed(samples, count); };
      };
      if (s.analyser) follow(s.analyser);
      const connect = s.connect.bind(s);
      s.connect = (input) => { connect(input); follow(s.analyser); };
    }
    const drive = s.drive.bind(s);
    s.drive = (dt) => {
      const before = c.heard.presses.length;
      drive(dt);
      const f = s.features, b = c.heard.breaks;
      c.heard.frames.push({ dt, time: f ? f.time : null, onsets: f ? f.onsets : 0, level: f ? f.level : null,
        whole: f && b ? (b.fed - b.lastBreak) / s.analyser.sampleRate() : null,
        meter: document.querySelector('#sound-meter [data-feature="level"] .fill').style.width,
        value: c.instance.getIndex(p.index), shown: Number(document.querySelector(`.param[data-name="${name}"] input`).value),
        presses: c.heard.presses.length - before, bpm: c.tempo.bpm });
    };
    const press = c.instance.press.bind(c.instance);
    c.instance.press = (n) => { c.heard.presses.push({ name: n, onset: s.features.lastOnsetTime }); press(n); };
    const setBeat = c.instance.setBeat.bind(c.instance);
    c.instance.setBeat = (bpm, phase) => { c.heard.sentBpm = bpm; setBeat(bpm, phase); };
  }, name, sine, sineBreaks.toString());
}

// Adds a modulation row with the mouse and sets it as a visitor does.
async function addRow(page, { parameter, source = null, amount = null, smoothing = null }) {
  const index = await page.$$eval('.modulation', (rows) => rows.length);
  await page.click('#modulation-add');
  const row = `.modulation[data-index="${index}"]`;
  await page.waitForSelector(row);
  await page.select(`${row} .modulation-parameter`, parameter);
  if (source) await page.select(`${row} .modulation-source`, source);
  const slide = (label, value) => page.$eval(`${row} input[aria-label$="${label}"]`, (e, v) => { e.value = String(v); e.dispatchEvent(new Event('input')); }, value);
  if (amount !== null) await slide('amount', amount);
  if (smoothing !== null) await slide('smoothing', smoothing);
  return row;
}

const heard = (page) => page.evaluate(() => window.caldrift.heard);
const waitFor = (page, f, arg, timeout = 240000) => page.waitForFunction(f, { timeout, polling: 100 }, arg);

// The fire over a black background: its mean brightness (Rec. 709 luma,
// 0..255) and the share of the frame it lights (luma over 24).
function fireOf(image, name) {
  const { pixels } = image;
  let sum = 0, lit = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    const y = 0.2126 * pixels[i] + 0.7152 * pixels[i + 1] + 0.0722 * pixels[i + 2];
    sum += y;
    if (y > 24) lit++;
  }
  if (keep) { fs.mkdirSync(keep, { recursive: true }); writeFramePng(image, path.join(keep, `${name}.png`)); }
  const n = pixels.length / 4;
  return { brightness: sum / n, share: lit / n };
}

// The break finder the level tests lean on: quiet on a whole sine (as 16
// bits hold it, at the file's rate and at 48 kHz); after a missing block,
// the step back onto the sine; a skip of a quarter period.
test('a steady sine\'s breaks are found: a block of silence, a skip; none in a whole sine', () => {
  const at = (samples, rate = sampleRate) => { const b = sineBreaks({ amplitude: sineAmplitude, frequency: sineHz, rate }); b.feed(samples); return b.lastBreak; };
  const whole = quantised(sine(2, sineAmplitude, sineHz));
  const holed = whole.slice(); holed.fill(0, 30000, 30000 + 441);
  const skip = Math.round(sampleRate / sineHz / 4);
  const skipped = Float64Array.from([...whole.subarray(0, 40000), ...whole.subarray(40000 + skip)]);
  for (const [what, samples, rate, want] of [
    ['whole', whole, sampleRate, 0], ['whole at 48 kHz', quantised(sine(2, sineAmplitude, sineHz, 48000)), 48000, 0],
    ['10 ms missing', holed, sampleRate, 30000 + 441 + 1], ['a quarter period skipped', skipped, sampleRate, 40001],
  ]) assert.equal(at(samples, rate), want, what);
});

test('the microphone\'s level moves "Intensity" around the panel\'s value, the fire burns brighter with it, and stopping the sound gives the panel\'s value back', long, async () => {
  await withMicrophone(sineFile, async (browser) => {
    const { page, problems } = await openLive(browser);
    const base = 0, amount = 2;  // no flames without the sound ("Intensity" 0 leaves the glow only)
    await setInPanel(page, 'Intensity', base);
    // The flames alone, over black: no glow (it reads the heat unscaled), no sparks.
    for (const [name, value] of [['Background', 'Black'], ['Glow', 0], ['Sparks', 0]]) await setInPanel(page, name, value);
    const row = await addRow(page, { parameter: 'Intensity', amount, smoothing: 0 });
    await record(page, 'Intensity', { amplitude: sineAmplitude, frequency: sineHz });
    await page.select('#sound-source', 'microphone');
    // Frames whose sound is past its first second: the envelope has settled.
    // Its level is judged where the sine came whole for the half second the
    // model settles in (a block the fake microphone dropped on a busy
    // machine is silence the envelope falls over); six such frames at least.
    const judged = (f) => f.time > 1 && f.whole >= sineSettles;
    await waitFor(page, (settle) => window.caldrift.heard.frames.filter((f) => f.time > 1 && f.whole >= settle).length >= 6, sineSettles);
    const { frames } = await heard(page);
    const settled = frames.filter((f) => f.time > 1);
    const margin = 0.002;  // the ripple between the samples at which frames read it
    for (const f of settled) {
      if (judged(f)) {
        assert.ok(f.level >= sineLevel.lo - margin && f.level <= sineLevel.hi + margin,
          `the level ${f.level} at ${f.time.toFixed(2)} s, want ${sineLevel.lo.toFixed(4)}..${sineLevel.hi.toFixed(4)}`);
        assert.match(f.meter, /^4[5-7]\.\d*%$/, `the meter at ${f.time.toFixed(2)} s`);
      }
      // The plugin holds base + amount x level (as a float), the panel the
      // base, the meter the level: whatever the sound was.
      assert.ok(Math.abs(f.value - Math.fround(base + amount * f.level)) < 1e-6, `"Intensity" ${f.value} for level ${f.level}`);
      assert.ok(Math.abs(f.shown - base) < 1e-6, `the slider shows ${f.shown}, the base`);
      assert.ok(Math.abs(parseFloat(f.meter) - 100 * f.level) < 1e-3, `the meter shows ${f.meter} for level ${f.level}`);
    }
    const broken = settled.filter((f) => !judged(f));
    console.log(`level ${settled.filter(judged).map((f) => f.level.toFixed(4)).join(' ')} (model ${sineLevel.lo.toFixed(4)}..${sineLevel.hi.toFixed(4)}); "Intensity" ${settled[0].value.toFixed(4)}; `
      + `${broken.length} frames within ${sineSettles} s after the sine broke${broken.length ? ` (${broken.map((f) => `${f.level.toFixed(4)} at ${f.time.toFixed(2)} s`).join(', ')})` : ''}`);

    // The picture follows: more of the frame is fire with the sound on.
    const on = fireOf(await renderedFrame(page, 4), 'sound-on');

    // Released: a smoothing of 0.25 s glides back, down to exactly the base.
    await page.$eval(`${row} input[aria-label$="smoothing"]`, (e) => { e.value = '0.25'; e.dispatchEvent(new Event('input')); });
    await page.select('#sound-source', 'off');
    await waitFor(page, (b) => window.caldrift.instance.get('Intensity') === Math.fround(b), base, 120000);
    // Each frame without sound takes the distance to the base down by
    // exp(-dt / 0.25), dt the frame's step (to the float the plugin keeps;
    // the last step lands on the base itself once the smoothed signal is
    // under the model's quiet threshold, 1e-6, i.e. 2e-6 of "Intensity").
    const all = (await heard(page)).frames;
    const last = all.findLastIndex((f) => f.time !== null);
    const glide = all.slice(last);
    assert.ok(glide.length >= 3 && glide[1].value > base + 1e-4, `a glide, not a jump: ${glide.map((f) => f.value.toFixed(5))}`);
    for (let i = 1; i < glide.length; i++) {
      const want = Math.fround(base) + (glide[i - 1].value - Math.fround(base)) * Math.exp(-glide[i].dt / 0.25);
      assert.ok(Math.abs(glide[i].value - want) < 1e-6 + amount * 1e-6, `frame ${i} after the sound: ${glide[i].value}, want ${want}`);
    }
    const off = fireOf(await renderedFrame(page, 4), 'sound-off');
    console.log(`fire: brightness ${on.brightness.toFixed(1)}, ${(100 * on.share).toFixed(1)} % of the frame with the sound; ${off.brightness.toFixed(1)}, ${(100 * off.share).toFixed(1)} % without`);
    assert.ok(on.brightness > 1.5 * off.brightness && on.share > off.share, `fire with the sound ${JSON.stringify(on)}, without ${JSON.stringify(off)}`);
    assert.equal(await page.$eval('#sound-meter [data-feature="level"] .fill', (e) => e.style.width), '0%');
    assert.deepEqual(problems, []);
  });
});

test('clicks at 66.7 BPM press "Burst" once per beat heard, and "Follow the sound" sends their tempo', long, async () => {
  await withMicrophone(clickFile, async (browser) => {
    const { page, problems } = await openLive(browser);
    const row = await addRow(page, { parameter: 'Burst' });
    // An event takes the beat only: the source is fixed, no amount.
    assert.equal(await page.$eval(`${row} .modulation-source`, (s) => [s.value, s.disabled].join()), 'beat,true');
    assert.equal(await page.$$eval(`${row} input[type=range]`, (l) => l.length), 0);
    await page.select('#tempo-source', 'follow');
    assert.equal(await page.$eval('#tap', (b) => b.disabled), true, 'no tapping while the tempo follows the sound');
    await record(page, 'Intensity');
    await page.select('#sound-source', 'microphone');
    await waitFor(page, () => window.caldrift.heard.presses.length >= 7);
    const { frames, presses, sentBpm } = await heard(page);
    const onsetTimes = await page.evaluate(() => window.caldrift.sound.analyser.onsetTimes);
    // The analyser hears a click every 0.9 s (to a hop). Chromium's fake
    // microphone plays the file on a timer: on a machine starved of time it
    // may drop or repeat a block, which moves one onset; three in four
    // intervals must be exact, the tempo (a median) is then still exact.
    const onBeat = (gap, beats = 1) => Math.abs(gap - beats * beatPeriod) <= hop + 1e-9;
    const intervals = onsetTimes.slice(1).map((t, i) => t - onsetTimes[i]);
    assert.ok(intervals.filter((g) => onBeat(g)).length >= 0.75 * intervals.length, `onsets ${onsetTimes.join(' ')}`);
    // Each frame that heard a new onset pressed "Burst" once, no other frame
    // did (two onsets within one frame make one press: a frame fires an
    // event once).
    let previous = 0;
    for (const f of frames) {
      assert.equal(f.presses, f.onsets > previous ? 1 : 0, `a frame at ${f.time} with onsets ${previous} -> ${f.onsets}`);
      previous = f.onsets;
    }
    assert.ok(presses.every((p) => p.name === 'Burst'));
    // Pressed at the tempo: the onsets the presses answered are whole beats
    // apart, one beat where frames came faster than the beats.
    const gaps = presses.slice(1).map((p, i) => p.onset - presses[i].onset);
    const wholeBeats = (gap) => Math.max(1, Math.round(gap / beatPeriod));
    assert.ok(gaps.filter((g) => onBeat(g, wholeBeats(g))).length >= 0.75 * gaps.length, `presses apart by ${gaps.map((g) => g.toFixed(3)).join(' ')} s`);
    const heardOnsets = frames[frames.length - 1].onsets - frames.find((f) => f.onsets > 0).onsets + 1;
    const frameSeconds = (frames[frames.length - 1].time - frames.find((f) => f.time !== null).time) / frames.length;
    console.log(`${presses.length} presses for ${heardOnsets} onsets, ${frameSeconds.toFixed(2)} s of sound per frame; gaps ${gaps.map((g) => g.toFixed(3)).join(' ')}`);
    if (frameSeconds < beatPeriod / 2) assert.ok(gaps.filter((g) => onBeat(g)).length >= 0.75 * gaps.length, 'every beat pressed');
    // "Follow the sound": the tempo heard is sent with setBeat.
    assert.ok(Math.abs(sentBpm - 60 / beatPeriod) < 0.5, `the plugin gets ${sentBpm} BPM`);
    assert.match(await page.$eval('#sound-bpm', (e) => e.textContent), /^66\.[67] BPM$/);
    assert.deepEqual(problems, []);
  });
});

test('a refused microphone and a missing one are said, the sound stays off and the fire goes on', long, async () => {
  await started;
  for (const [name, extra, text] of [
    ['refused', ['--use-fake-device-for-media-stream', '--deny-permission-prompts'], /^The microphone was refused; the fire goes on without sound\. Allow the microphone in the browser to use it\./],
    ['missing', ['--use-fake-ui-for-media-stream'], /^No microphone could be opened \(NotFoundError\)/],
  ]) {
    const other = await launch({ extra });
    try {
      const { page, problems } = await openPage(other.browser, `${site.origin}/index.html?size=96x54&step=0.03333333333333333&manual`);
      await page.select('#sound-source', 'microphone');
      await page.waitForSelector('[data-what="microphone"]', { timeout: 60000 });
      assert.match(await page.$eval('[data-what="microphone"]', (e) => e.textContent), text, name);
      assert.equal(await page.$eval('#sound-source', (s) => s.value), 'off', name);
      assert.equal(await page.evaluate(() => window.caldrift.sound.mode), 'off', name);
      const image = await renderedFrame(page, 2);
      assert.ok(image.pixels.some((v, i) => i % 4 !== 3 && v > 10), `${name}: the fire goes on`);
      assert.deepEqual(problems, [], name);
    } finally {
      await other.close();
    }
  }
});

const hasFfmpeg = spawnSync('ffmpeg', ['-version']).status === 0;

test('the sound of the video being played drives the modulations; another input stops it', { ...long, skip: !hasFfmpeg && 'no ffmpeg' }, async () => {
  await started;
  const video = videoWithSound(path.join(work, 'sine.webm'), sineFile, 20);
  const chromium = await launch();
  try {
    const { page, problems } = await openLive(chromium.browser);
    // Chosen before there is a video: said, and nothing is heard.
    await page.select('#sound-source', 'video');
    await page.waitForSelector('[data-what="sound"]', { timeout: 60000 });
    assert.match(await page.$eval('[data-what="sound"]', (e) => e.textContent), /^No video plays now/);
    await (await page.$('#file-input')).uploadFile(video);
    await waitFor(page, () => window.caldrift.source.kind === 'video');
    await addRow(page, { parameter: 'Intensity', amount: 1, smoothing: 0 });
    await record(page, 'Intensity', { amplitude: sineAmplitude, frequency: sineHz });
    // As with the microphone: the level is judged where the sine came whole
    // for half a second (a video starved of time stalls, its sound with it).
    await waitFor(page, (settle) => window.caldrift.heard.frames.filter((f) => f.time > 1 && f.whole >= settle).length >= 3, sineSettles);
    const settled = (await heard(page)).frames.filter((f) => f.time > 1);
    const whole = settled.filter((f) => f.whole >= sineSettles);
    console.log(`the video's level ${whole.map((f) => f.level.toFixed(4)).join(' ')}; ${settled.length - whole.length} frames within ${sineSettles} s after the sine broke`);
    // Opus keeps a steady sine's level to a few per cent.
    for (const f of whole) assert.ok(Math.abs(f.level - (sineLevel.lo + sineLevel.hi) / 2) < 0.03, `the video's level ${f.level} at ${f.time.toFixed(2)} s`);
    assert.ok(settled.every((f) => Math.abs(f.value - Math.fround(1 + f.level)) < 1e-6));
    assert.equal(await page.evaluate(() => window.caldrift.source.element.muted), false, 'the video is heard');
    // The demo scene: no video, no sound, the base comes back.
    await page.select('#input-kind', 'demo');
    await waitFor(page, () => window.caldrift.instance.get('Intensity') === 1);
    assert.equal(await page.evaluate(() => window.caldrift.sound.features), null);
    assert.deepEqual(problems, []);
  } finally {
    await chromium.close();
  }
});

// ---- on a phone ----
const box = (page, selector) => page.$eval(selector, (e) => { e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; });
const centre = (r) => [r.x + r.width / 2, r.y + r.height / 2];
// A tap, again (up to three times) until what it does is done: Chromium's
// gesture detection on a busy machine may take a tap for a double tap's second.
async function tapUntil(page, selector, f, ...args) {
  for (let i = 0; i < 3; i++) {
    const [x, y] = centre(await box(page, selector));
    await page.touchscreen.tap(x, y);
    if (await page.waitForFunction(f, { timeout: 3000, polling: 20 }, ...args).then(() => true, () => false)) return true;
  }
  return false;
}

test('on a phone the Sound part is in the sheet: rows added and removed by touch, every control at least 44x44 and hit where it shows, the amount following a sideways drag', long, async () => {
  await started;
  const chromium = await launch();
  try {
    const { page, problems } = await openPhone(chromium.browser, `${site.origin}/index.html?size=96x195&step=0.03333333333333333&manual`, phone.upright);
    assert.ok(await tapUntil(page, '#sheet-toggle', () => !document.getElementById('panel').classList.contains('hidden')), 'the sheet opens');
    assert.equal(await page.$eval('#sound', (e) => !!e.closest('#panel')), true, 'the Sound part is in the sheet');
    assert.ok(await tapUntil(page, '#modulation-add', (n) => document.querySelectorAll('#modulations .modulation').length === n, 1), 'a tap adds a row');
    assert.ok(await tapUntil(page, '#modulation-add', (n) => document.querySelectorAll('#modulations .modulation').length === n, 2), 'a second tap, a second row');
    // Every control of the part: scrolled to, 44x44 at least, hit at its centre.
    const controls = await page.$$eval('#sound button, #sound select, #sound input[type=range]', (l) => l.map((e, i) => { e.dataset.probe = String(i); return e.getAttribute('aria-label') || e.id || e.textContent; }));
    for (let i = 0; i < controls.length; i++) {
      const selector = `[data-probe="${i}"]`;
      const r = await box(page, selector);
      assert.ok(r.width >= 44 && r.height >= 44, `"${controls[i]}" is ${r.width}x${r.height}`);
      const [x, y] = centre(r);
      // A slider takes touch through its line (mobile.js): the input itself takes no pointer there.
      const hit = await page.evaluate((px, py, s) => {
        const e = document.elementFromPoint(px, py), target = document.querySelector(s);
        return !!e && (!!e.closest(s) || (target.type === 'range' && e.closest('.param') === target.closest('.param')));
      }, x, y, selector);
      assert.ok(hit, `"${controls[i]}" is hit where it shows`);
    }
    // A sideways drag over a quarter of the amount's slider moves it a quarter of its range.
    const amount = '.modulation[data-index="0"] input[aria-label$="amount"]';
    const r = await box(page, amount);
    const [x, y] = centre(r);
    const before = await page.$eval(amount, (e) => [Number(e.value), Number(e.max) - Number(e.min)]);
    const dx = -0.25 * r.width;
    await page.touchscreen.touchStart(x, y);
    for (let i = 1; i <= 5; i++) await page.touchscreen.touchMove(x + dx * i / 5, y + i);
    await page.touchscreen.touchEnd();
    await page.waitForFunction((s, v) => Number(document.querySelector(s).value) !== v, { timeout: 5000, polling: 20 }, amount, before[0]);
    const moved = await page.evaluate(() => window.caldrift.sound.set.rows()[0].amount);
    assert.ok(Math.abs(before[0] - moved - 0.25 * before[1]) < 0.05 * before[1], `a drag moved the amount from ${before[0]} to ${moved}`);
    // The second row's "×", then the first's.
    assert.ok(await tapUntil(page, '.modulation[data-index="1"] .modulation-remove', (n) => document.querySelectorAll('#modulations .modulation').length === n, 1), 'a tap removes a row');
    assert.ok(Math.abs(await page.evaluate(() => window.caldrift.sound.set.rows()[0].amount) - moved) < 1e-9, 'the other row stays as it was');
    assert.ok(await tapUntil(page, '.modulation[data-index="0"] .modulation-remove', (n) => document.querySelectorAll('#modulations .modulation').length === n, 0), 'and the last');
    assert.deepEqual(problems, []);
  } finally {
    await chromium.close();
  }
});

// ---- presets ----
// The rows and settings of the preset tests, as a preset spells them.
const presetRows = [
  { source: 'low', parameter: 'Intensity', amount: 0.5, smoothing: 0.1 },
  { source: 'beat', parameter: 'Burst' },
  { source: 'high', parameter: 'Wind', amount: -0.75, smoothing: 0 },
];
const presetSound = { attack: 0.02, release: 0.4, gain: 2.5, tempo: 'follow' };

// What the page shows and holds of its sound: rows, settings, tempo.
const soundState = (page) => page.evaluate(() => {
  const s = window.caldrift.sound;
  return { rows: s.set.rows().map((r) => ({ ...r })), settings: { ...s.settings }, tempo: s.tempoMode,
    shown: [...document.querySelectorAll('#modulations .modulation')].map((row) => [row.querySelector('.modulation-source').value,
      row.querySelector('.modulation-parameter').value, ...[...row.querySelectorAll('input[type=range]')].map((i) => Number(i.value))]),
    menu: document.getElementById('tempo-source').value };
});

function assertSound(state, what) {
  assert.deepEqual(state.rows, presetRows.map((r) => ({ amount: 0, smoothing: 0, ...r })), `${what}: the rows`);
  assert.deepEqual(state.shown, [['low', 'Intensity', 0.5, 0.1], ['beat', 'Burst'], ['high', 'Wind', -0.75, 0]], `${what}: the rows shown`);
  assert.deepEqual(state.settings, { attack: 0.02, release: 0.4, gain: 2.5 }, `${what}: attack, release, gain`);
  assert.deepEqual([state.tempo, state.menu], ['follow', 'follow'], `${what}: the tempo follows the sound`);
}

test('the page saves its modulations and sound settings in its preset; the kit reads them without a note (caldrift-render --preset), they come back after a reload and through caldrift-live', { ...long, skip: !fs.existsSync(renderer) && `no ${renderer}` }, async () => {
  await started;
  const chromium = await launch();
  try {
    const { page, problems } = await openPage(chromium.browser, `${site.origin}/index.html?size=96x54&step=0.03333333333333333&manual`);
    await setInPanel(page, 'Style', 'Blue Gas');
    await addRow(page, { parameter: 'Intensity', source: 'low', amount: 0.5, smoothing: 0.1 });
    await addRow(page, { parameter: 'Burst' });
    await addRow(page, { parameter: 'Wind', source: 'high', amount: -0.75, smoothing: 0 });
    await page.select('#tempo-source', 'follow');
    for (const [label, value] of [['Sound gain', 2.5], ['Sound attack', 0.02], ['Sound release', 0.4]])
      await page.$eval(`#sound input[aria-label="${label}"]`, (e, v) => { e.value = String(v); e.dispatchEvent(new Event('input')); }, value);
    assertSound(await soundState(page), 'set by hand');
    // "Save preset": the file the page hands the browser.
    const text = await page.evaluate(async () => {
      let saved = null;
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () { saved = fetch(this.href).then((r) => r.text()); };
      document.getElementById('preset-save').click();
      HTMLAnchorElement.prototype.click = click;
      return saved;
    });
    const saved = JSON.parse(text);
    assert.equal(saved.version, 1);
    assert.deepEqual(saved.modulations, presetRows);
    assert.deepEqual(saved.sound, presetSound);
    assert.equal(saved.parameters.Style, 'Blue Gas');
    // The kit's reader: every row and setting taken, nothing said.
    const file = path.join(work, 'page-preset.json');
    fs.writeFileSync(file, text);
    const render = (preset) => spawnSync(renderer, ['--preset', preset, '-o', path.join(work, 'kit.png'), '--size', '64x36', '--frames', '1', '--quiet', '--force'], { encoding: 'utf8' });
    const read = render(file);
    assert.equal(read.status, 0, read.stderr);
    assert.equal(read.stderr, '', 'the kit notes nothing');
    // The same reader says what it cannot use: the check above can fail.
    const spoilt = path.join(work, 'spoilt-preset.json');
    fs.writeFileSync(spoilt, JSON.stringify({ ...saved, modulations: [...saved.modulations, { source: 'level', parameter: 'Style', amount: 1 }] }));
    assert.match(render(spoilt).stderr, /modulation 4: "Style" is an option parameter/);
    // Kept in this browser: a reload brings the rows and settings back.
    await page.reload({ waitUntil: 'load' });
    assert.equal(await page.evaluate(() => window.caldrift.ready), true);
    assertSound(await soundState(page), 'after a reload');
    // Through caldrift-live (the kit's reader and writer in a program that
    // follows sound): loaded, saved again, and loaded back into a page whose
    // rows are gone.
    if (canRunLive) {
      const again = path.join(work, 'live-preset.json');
      const [command, args] = liveCommand(['--preset', file, '--size', '64x36', '--window', '400x300', '--frames', '3', '--at', `2:save:${again}`]);
      const run = spawnSync(command, args, { encoding: 'utf8', timeout: 300000 });
      assert.equal(run.status, 0, run.stderr);
      assert.doesNotMatch(run.stderr, /modulation|sound:/, 'caldrift-live notes nothing of the sound');
      for (let i = 2; i >= 0; i--) await page.click(`.modulation[data-index="${i}"] .modulation-remove`);
      assert.equal((await soundState(page)).rows.length, 0);
      await (await page.$('#preset-file')).uploadFile(again);
      await page.waitForFunction(() => window.caldrift.sound.set.rows().length === 3, { timeout: 60000 });
      assertSound(await soundState(page), 'through caldrift-live');
    } else {
      console.log(`no caldrift-live round trip: ${fs.existsSync(live) ? 'no display and no xvfb-run' : `no ${live}`}`);
    }
    assert.deepEqual(problems, []);
  } finally {
    await chromium.close();
  }
});

test('a preset the kit wrote, with modulations and sound settings, loads in the page without a note', long, async () => {
  await started;
  const chromium = await launch();
  try {
    const { page, problems } = await openPage(chromium.browser, `${site.origin}/index.html?size=96x54&step=0.03333333333333333&manual`);
    await (await page.$('#preset-file')).uploadFile(path.join(here, 'fixtures', 'kit-sound-preset.json'));
    await page.waitForSelector('[data-what="preset-loaded"]');
    assert.deepEqual(await page.$$eval('[data-what="preset-note"]', (l) => l.map((e) => e.textContent)), []);
    assertSound(await soundState(page), 'loaded');
    assert.equal(await page.evaluate(() => window.caldrift.instance.get('Style')), 3, '"Blue Gas"');
    // A preset without the sections leaves the rows as they are.
    await (await page.$('#preset-file')).uploadFile(path.join(here, 'fixtures', 'live-preset.json'));
    await page.waitForFunction(() => Math.abs(window.caldrift.instance.get('Threshold') - 0.3) < 1e-6, { timeout: 60000 });
    assertSound(await soundState(page), 'after a preset without them');
    assert.deepEqual(problems, []);
  } finally {
    await chromium.close();
  }
});
