// docs/web-sound.png and docs/web-sound-phone.png: the panel's Sound part
// with three modulation rows and the meter moving, on a desktop and in a
// phone's sheet, Chromium's fake microphone playing a low hum with clicks at
// 120 BPM (ANGLE on the machine's GL; run under Xvfb).
//   node tests/web/sound-screenshots.mjs BUILD_WEB OUT_FOLDER
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serve, launch, openPage } from './support.js';
import { phone, openPhone } from './phone.js';
import { sine, clicks, writeWav } from './sound_files.js';

const [root, out] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-sound-shots-'));
const hum = sine(20, 0.2, 90), beats = clicks(20, 0.5, 0.7);
const sound = writeWav(path.join(work, 'music.wav'), hum.map((x, i) => x + beats[i]));
const { server, origin } = await serve(root);
const chromium = await launch({ gl: process.env.CALDRIFT_SHOT_GL || 'angle-gl', camera: true, extra: [`--use-file-for-fake-audio-capture=${sound}`] });

// Rows as a visitor makes them, the microphone on, the tempo following it.
async function playAlong(page) {
  const rows = [['low', 'Flame Height', 0.6], ['beat', 'Burst', null], ['level', 'Glow', 0.4]];
  for (const [i, [source, parameter, amount]] of rows.entries()) {
    await page.$eval('#modulation-add', (b) => b.click());
    const row = `.modulation[data-index="${i}"]`;
    await page.select(`${row} .modulation-parameter`, parameter);
    if (amount !== null) {
      await page.select(`${row} .modulation-source`, source);
      await page.$eval(`${row} input[aria-label$="amount"]`, (e, v) => { e.value = String(v); e.dispatchEvent(new Event('input')); }, amount);
    }
  }
  await page.select('#tempo-source', 'follow');
  await page.select('#sound-source', 'microphone');
  await page.waitForFunction(() => { const f = window.caldrift.sound.features; return f && f.bpm > 0 && f.time > 4; }, { timeout: 300000, polling: 250 });
  // Notes of the moment (a busy machine's slow frames) are not the picture.
  await page.$eval('#messages', (m) => { m.textContent = ''; });
  // A frame with the beat's light on.
  await page.waitForFunction(() => document.getElementById('sound-beat').classList.contains('on'), { timeout: 300000, polling: 10 });
}

try {
  const { page } = await openPage(chromium.browser, `${origin}/index.html?size=960x540`);
  await playAlong(page);
  await page.$eval('#panel', (p) => { p.scrollTop = document.getElementById('sound').offsetTop - 8; });
  await page.screenshot({ path: path.join(out, 'web-sound.png') });
  await page.close();

  const { page: onPhone } = await openPhone(chromium.browser, `${origin}/index.html`, phone.upright);
  await onPhone.tap('#sheet-toggle');
  await playAlong(onPhone);
  await onPhone.$eval('#panel', (p) => { p.scrollTop = document.getElementById('sound').offsetTop - 8; });
  await onPhone.screenshot({ path: path.join(out, 'web-sound-phone.png') });
  await onPhone.close();
} finally {
  await chromium.close();
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
