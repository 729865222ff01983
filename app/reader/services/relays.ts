// Input inside a book's documents, relayed to the page as window messages
// whose source is the document's own window.
export const DOUBLE_CLICK_MS = 250;
export const CLICK_WINDOW_MS = 500;

const point = (e: MouseEvent) => ({ screenX: e.screenX, screenY: e.screenY, clientX: e.clientX, clientY: e.clientY, offsetX: e.offsetX, offsetY: e.offsetY });
const touches = (e: TouchEvent) => ({
  targetTouches: [...e.targetTouches].map((t) => ({ clientX: t.clientX, clientY: t.clientY, screenX: t.screenX, screenY: t.screenY })),
});

export interface RelayHost {
  bookKey: string;
  mobile: boolean;
  /** Bus events the relays raise directly. */
  dispatch(name: string, detail: Record<string, unknown>): void;
}

// Book documents never run scripts, so the message is dispatched here with
// the document's window as its source; the page's check on the source holds.
export function relay(doc: Document, data: Record<string, unknown>): void {
  const source = doc.defaultView;
  if (!source) return;
  window.dispatchEvent(new MessageEvent('message', { data, source, origin: location.origin }));
}

const relayed = new WeakSet<Document>();

export function addRelays(doc: Document, host: RelayHost): void {
  if (relayed.has(doc)) return;
  relayed.add(doc);
  const post = (type: string, fields: Record<string, unknown>) => relay(doc, { type, bookKey: host.bookKey, ...fields });
  let clickWindowUntil = 0;
  let lastClick = 0;
  let pending: ReturnType<typeof setTimeout> | null = null;

  doc.addEventListener('keydown', (e) => {
    if (['Backspace', 'ArrowDown', 'ArrowUp', ' ', 'PageDown', 'PageUp'].includes(e.key)) e.preventDefault();
    post('iframe-keydown', { key: e.key, code: e.code, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey });
  });
  doc.addEventListener('mousedown', (e) => {
    clickWindowUntil = Date.now() + CLICK_WINDOW_MS;
    post('iframe-mousedown', { button: e.button, ...point(e) });
  });
  doc.addEventListener('mouseup', (e) => {
    if (e.button === 3 || e.button === 4) e.preventDefault();
    post('iframe-mouseup', { button: e.button, ...point(e) });
  });
  doc.addEventListener('wheel', (e) => post('iframe-wheel', { deltaMode: e.deltaMode, deltaX: e.deltaX, deltaY: e.deltaY, deltaZ: e.deltaZ, ...point(e) }), {
    passive: true,
  });
  for (const type of ['touchstart', 'touchmove', 'touchend'] as const) {
    doc.addEventListener(type, (e) => post(`iframe-${type}`, touches(e)), { passive: true });
  }
  doc.addEventListener('click', (e) => {
    host.dispatch('voice-picker-close-from-reader-content', { bookKey: host.bookKey });
    const at = point(e);
    const target = e.target as Element | null;
    const walk = () => {
      pending = null;
      for (let el: Element | null = target; el; el = el.parentElement) {
        const tag = el.tagName.toLowerCase();
        if (['sup', 'a', 'audio', 'video'].includes(tag)) return;
        if (el.classList.contains('js_readerFooterNote')) {
          host.dispatch('footnote-popup', { bookKey: host.bookKey, element: el, footnote: el.getAttribute('data-wr-footernote') ?? '' });
          return;
        }
      }
      if (Date.now() <= clickWindowUntil) post('iframe-single-click', at);
    };
    if (host.mobile) return walk();
    const now = Date.now();
    if (pending && now - lastClick < DOUBLE_CLICK_MS) {
      clearTimeout(pending);
      pending = null;
      lastClick = 0;
      post('iframe-double-click', at);
      return;
    }
    lastClick = now;
    pending = setTimeout(walk, DOUBLE_CLICK_MS);
  });
}
