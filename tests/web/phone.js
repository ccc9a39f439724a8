// What the phone tests share: the phone (390x844 CSS pixels, touch, device
// pixel ratio 2) upright and turned, and the page opened on it.
import { openPage } from './support.js';

const userAgent = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36';
const device = (width, height) => ({ viewport: { width, height, deviceScaleFactor: 2, isMobile: true, hasTouch: true }, userAgent });
export const phone = { upright: device(390, 844), turned: device(844, 390) };

// The page on the phone, in a browser context of its own; before: a
// function run in the page before its scripts (evaluateOnNewDocument).
export async function openPhone(browser, url, emulated = phone.upright, { before = null, own = true } = {}) {
  return openPage(browser, url, { emulated, before, own });
}
