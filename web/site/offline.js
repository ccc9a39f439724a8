// Installable and offline: registers the service worker (sw.js), which keeps
// this release's files for visits without a network. A newer release found
// on a later visit waits until the visitor reloads through the note, so the
// running page never takes files from two releases.
export function registerServiceWorker(say) {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return null;
  const offer = (worker) => {
    say('A new version of Caldrift is ready.', { what: 'update', note: true, button: { label: 'Reload', action: () => {
      navigator.serviceWorker.addEventListener('controllerchange', () => location.reload(), { once: true });
      worker.postMessage('take-over');
    } } });
  };
  return navigator.serviceWorker.register('sw.js').then((registration) => {
    if (registration.waiting && navigator.serviceWorker.controller) offer(registration.waiting);
    registration.addEventListener('updatefound', () => {
      const worker = registration.installing;
      worker.addEventListener('statechange', () => {
        if (worker.state === 'installed' && navigator.serviceWorker.controller) offer(worker);
      });
    });
    return registration;
  }, (e) => { console.warn(`No offline copy: ${e.message || e}`); return null; });
}
