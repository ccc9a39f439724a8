// The page's service worker: after one visit the page opens and runs with no
// network. build-web.sh fills in the release (version and content hash) and
// the files; one cache per release, made whole at install and deleted when
// the next release takes over, so a page never mixes files of two releases.
const CACHE = 'caldrift-@RELEASE@';
const FILES = [@FILES@];

self.addEventListener('install', (event) => {
  // Straight from the network (cache: 'reload'), never from the HTTP cache,
  // which may still hold the last release's files.
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' })))));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((keys) =>
    Promise.all(keys.filter((k) => k.startsWith('caldrift-') && k !== CACHE).map((k) => caches.delete(k)))));
});

// The page asks a waiting release to take over, then reloads itself whole.
self.addEventListener('message', (event) => { if (event.data === 'take-over') self.skipWaiting(); });

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  // The page's own files from this release's cache (its query string only
  // sets options); anything else from the network.
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(request, { ignoreSearch: true }))
    .then((hit) => hit || fetch(request)));
});
