// The page's release, built twice: the service worker's cache name follows
// every file the page is made of, its own scripts and style sheet included,
// so a release that changes only those (same version) still replaces what
// earlier visitors keep. Runs scripts/web-site.sh, the build's last step (the
// page's files and sw.js), on copies of web/site and of a built page.
//
//   CALDRIFT_WEB_ROOT   a built page to copy the module and icons from (default build-web/)
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const root = path.resolve(process.env.CALDRIFT_WEB_ROOT || path.join(repo, 'build-web'));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'caldrift-release-test-'));
after(() => fs.rmSync(work, { recursive: true, force: true }));

// The page built from a copy of web/site changed by `change` (a function
// of the copy's folder): the cache name and file list its sw.js says.
let builds = 0;
function build(change = () => {}) {
  const site = path.join(work, `site-${builds}`), out = path.join(work, `out-${builds}`);
  builds++;
  fs.cpSync(path.join(repo, 'web', 'site'), site, { recursive: true });
  fs.mkdirSync(out);
  for (const f of ['caldrift.js', 'caldrift.wasm', 'icon-192.png', 'icon-512.png']) fs.copyFileSync(path.join(root, f), path.join(out, f));
  change(site);
  execFileSync('bash', [path.join(repo, 'scripts', 'web-site.sh'), site, out]);
  const sw = fs.readFileSync(path.join(out, 'sw.js'), 'utf8');
  const cache = /const CACHE = 'caldrift-([^']+)';/.exec(sw);
  const files = /const FILES = \[([^\]]*)\];/.exec(sw);
  assert.ok(cache && files, 'sw.js names its cache and files');
  return { cache: cache[1], files: files[1].split(',').map((f) => f.trim().replace(/^'\.\/|'$/g, '')), out };
}

const append = (file, text) => (site) => fs.appendFileSync(path.join(site, file), text);

test('a release that changes only the page\'s own files gets a new cache name; the same files keep theirs', { skip: !fs.existsSync(path.join(root, 'caldrift.wasm')) && `no built page in ${root}` }, () => {
  const first = build();
  assert.match(first.cache, /^\d+\.\d+(\.\d+)?-[0-9a-f]{12}$/);
  // Every file of the page is in the list, sw.js itself aside, and is in the built folder.
  const pageFiles = fs.readdirSync(path.join(repo, 'web', 'site')).filter((f) => f !== 'sw.js');
  for (const f of [...pageFiles, 'caldrift.js', 'caldrift.wasm', 'icon-192.png', 'icon-512.png']) {
    assert.ok(first.files.includes(f), `"${f}" is cached`);
    assert.ok(fs.existsSync(path.join(first.out, f)), `"${f}" is in the built page`);
  }
  assert.equal(build().cache, first.cache, 'the same files, the same cache name');
  for (const [name, change] of [
    ['a script changed', append('app.js', '\n// a fix\n')],
    ['the style sheet changed', append('style.css', '\nfooter { color: #888; }\n')],
    ['the page changed', append('index.html', '\n<!-- a fix -->\n')],
    ['a file renamed, the same bytes', (site) => fs.renameSync(path.join(site, 'preset.js'), path.join(site, 'presets.js'))],
  ]) {
    const next = build(change);
    assert.notEqual(next.cache, first.cache, `${name}: a new cache name`);
    assert.equal(next.cache.split('-')[0], first.cache.split('-')[0], `${name}: the same version`);
  }
});
