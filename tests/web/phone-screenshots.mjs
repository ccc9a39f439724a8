// docs/web-phone-*.png: the page on a phone (390x844, touch, DPR 2) upright
// and turned (844x390), the sheet closed and open, burning the demo scene
// (ANGLE on the machine's GL; run under Xvfb).
//   node tests/web/phone-screenshots.mjs BUILD_WEB OUT_FOLDER
import path from 'node:path';
import { serve, launch } from './support.js';
import { phone, openPhone } from './phone.js';

const [root, out] = process.argv.slice(2);
const { server, origin } = await serve(root);
const chromium = await launch({ gl: process.env.CALDRIFT_SHOT_GL || 'angle-gl' });
try {
  for (const [name, viewport] of [['upright', phone.upright], ['turned', phone.turned]]) {
    const { page } = await openPhone(chromium.browser, `${origin}/index.html`, viewport);
    const start = await page.evaluate(() => window.caldrift.frameIndex);
    await page.waitForFunction((n) => window.caldrift.frameIndex >= n, { timeout: 300000, polling: 250 }, start + 60);
    await page.screenshot({ path: path.join(out, `web-phone-${name}.png`) });
    await page.tap('#sheet-toggle');
    await page.waitForFunction((n) => window.caldrift.frameIndex >= n, { timeout: 300000, polling: 250 }, start + 70);
    await page.screenshot({ path: path.join(out, `web-phone-${name}-controls.png`) });
    await page.close();
  }
} finally {
  await chromium.close();
  server.close();
}
