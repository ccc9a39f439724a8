// The page on phones and tablets (a narrow or touch screen, as style.css's
// touch layout): the picture fills the screen beside a bar, and the panel
// becomes a sheet that the bar's "Controls" button opens and closes. It
// starts closed, with a one-line hint. Sliders take relative drags: a tap
// on the track leaves the value where it was, a sideways drag moves it, an
// upright one scrolls the sheet.
export const touchLayoutQuery = '(max-width: 760px), (pointer: coarse)';

export function isTouchLayout() { return window.matchMedia(touchLayoutQuery).matches; }

export function setupSheet(panel, toggle, hint) {
  const show = (open) => {
    panel.classList.toggle('hidden', !open);
    toggle.setAttribute('aria-expanded', String(open));
    if (open) hint.hidden = true;
  };
  toggle.addEventListener('click', () => show(panel.classList.contains('hidden')));
  // The H key (style: 'hidden' on the panel) and the button say the same.
  new MutationObserver(() => toggle.setAttribute('aria-expanded', String(!panel.classList.contains('hidden'))))
    .observe(panel, { attributes: true, attributeFilter: ['class'] });
  if (isTouchLayout()) {
    show(false);
    hint.hidden = false;
    setTimeout(() => { hint.hidden = true; }, 6000);
  }
  return show;
}

// How far a finger must move sideways before a touch counts as a drag.
const dragSlop = 6;

// Relative touch dragging for the range inputs under root (style.css takes
// the pointer from the input itself in the touch layout, so the browser's
// own jump-to-the-tap never happens).
export function touchSliders(root) {
  let drag = null;
  root.addEventListener('pointerdown', (e) => {
    if (!isTouchLayout() || !e.isPrimary) return;
    const row = e.target.closest && e.target.closest('.param');
    const input = row && row.querySelector('input[type=range]');
    if (!input) return;
    const r = input.getBoundingClientRect();
    if (e.clientY < r.top || e.clientY > r.bottom || e.clientX < r.left - 8 || e.clientX > r.right + 8) return;
    drag = { id: e.pointerId, input, x0: e.clientX, v0: Number(input.value), width: r.width, moved: false };
  });
  root.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    const dx = e.clientX - drag.x0;
    if (!drag.moved && Math.abs(dx) < dragSlop) return;
    drag.moved = true;
    const { input } = drag;
    const min = Number(input.min), max = Number(input.max);
    let value = Math.min(max, Math.max(min, drag.v0 + dx / drag.width * (max - min)));
    if (input.step !== 'any') value = Math.round(value / Number(input.step || 1)) * Number(input.step || 1);
    if (String(value) === input.value) return;
    input.value = String(value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  const end = (e) => { if (drag && e.pointerId === drag.id) drag = null; };
  root.addEventListener('pointerup', end);
  root.addEventListener('pointercancel', end);
}
