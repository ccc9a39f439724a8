// docs/web-page.png: the page as a visitor sees it, burning Chromium's fake
// camera (ANGLE on the machine's GL; run under Xvfb).
//   node tests/web/screenshot.mjs BUILD_WEB OUT.png
import { serve, launch, openPage } from './support.js';

const [root, out] = process.argv.slice(2);
const { server, origin } = await serve(root);
const chromium = await launch({ gl: 'angle-gl', camera: true });
try {
  const { page } = await openPage(chromium.browser, `${origin}/index.html?size=960x540`);
  await page.select('#input-kind', 'camera');
  await page.waitForFunction(() => window.caldrift.source.kind === 'camera' && window.caldrift.input.width > 0, { timeout: 60000 });
  const start = await page.evaluate(() => window.caldrift.frameIndex);
  await page.waitForFunction((n) => window.caldrift.frameIndex >= n, { timeout: 300000, polling: 250 }, start + 45);
  await page.screenshot({ path: out });
} finally {
  await chromium.close();
  server.close();
}
