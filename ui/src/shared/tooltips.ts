// The pages' hints on hover. A `title` attribute is shown by the window toolkit in a window of its
// own, which was seen staying on the screen after the pointer had left (with no window manager
// to close it). The page shows the hint itself instead: while the pointer is over an element
// with a title, the attribute is taken off (so the toolkit has nothing to show) and the text is
// drawn in one tooltip of the page; when the pointer leaves, the hint goes and the attribute is
// put back as it was.

export const TOOLTIP_DELAY_MS = 500;
const GAP = 6;

export function installTooltips(doc: Document = document): () => void {
  const view = doc.defaultView ?? window;
  const tip = doc.createElement('div');
  tip.className = 'app-tooltip';
  tip.setAttribute('role', 'tooltip');
  tip.hidden = true;
  doc.body.appendChild(tip);

  let owner: Element | null = null;
  let text = '';
  let timer: ReturnType<typeof setTimeout> | null = null;

  const place = () => {
    if (!owner) return;
    const r = owner.getBoundingClientRect();
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const left = Math.min(Math.max(GAP, r.left + r.width / 2 - w / 2), view.innerWidth - w - GAP);
    const below = r.bottom + GAP;
    const top = below + h > view.innerHeight - GAP ? Math.max(GAP, r.top - GAP - h) : below;
    tip.style.left = `${Math.round(left)}px`;
    tip.style.top = `${Math.round(top)}px`;
  };
  const show = () => {
    timer = null;
    if (!owner?.isConnected) return release();
    tip.textContent = text;
    tip.hidden = false;
    place();
  };
  const hide = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    tip.hidden = true;
  };
  /** Hides the hint and gives the element its title back (unless the page set a new one meanwhile). */
  const release = () => {
    hide();
    if (owner && !owner.hasAttribute('title')) owner.setAttribute('title', text);
    owner = null;
    text = '';
  };
  const over = (e: Event) => {
    const target = e.target as Element | null;
    if (!target || typeof target.closest !== 'function') return;
    const titled = target.closest('[title]');
    // Still inside the element whose hint is up, and no other titled element in between.
    if (owner && owner.contains(target) && (!titled || !owner.contains(titled))) return;
    release();
    const value = titled?.getAttribute('title') ?? '';
    if (!titled || !value.trim()) return;
    owner = titled;
    text = value;
    titled.removeAttribute('title');
    timer = setTimeout(show, TOOLTIP_DELAY_MS);
  };
  const out = (e: Event) => {
    const next = (e as MouseEvent).relatedTarget as Node | null;
    if (owner && (!next || !owner.contains(next))) release();
  };
  // A press, a key, a scroll or the window losing focus hides the hint; the title stays off while
  // the pointer is still over its element, so the toolkit does not show it there instead.
  const away = () => hide();
  doc.addEventListener('mouseover', over, true);
  doc.addEventListener('mouseout', out, true);
  for (const type of ['mousedown', 'keydown', 'wheel']) doc.addEventListener(type, away, true);
  doc.addEventListener('scroll', away, true);
  view.addEventListener('blur', away);
  return () => {
    release();
    doc.removeEventListener('mouseover', over, true);
    doc.removeEventListener('mouseout', out, true);
    for (const type of ['mousedown', 'keydown', 'wheel']) doc.removeEventListener(type, away, true);
    doc.removeEventListener('scroll', away, true);
    view.removeEventListener('blur', away);
    tip.remove();
  };
}
