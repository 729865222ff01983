// Loading rings and retry buttons on the paragraphs of a book document.
const LOADING_STYLE_ID = 'book-translation-loading-style';
const RETRY_STYLE_ID = 'book-translation-retry-style';
const SVG = 'http://www.w3.org/2000/svg';

const LOADING_CSS = `[data-translation-loading="yes"]{position:relative}
[data-translation-loading="yes"]::after{content:"";display:inline-block;width:14px;height:14px;box-sizing:border-box;border:2px solid rgba(0,0,0,0.1);border-bottom-color:rgba(0,0,0,0.5);border-right-color:rgba(0,0,0,0.5);border-radius:50%;position:relative;left:8px;vertical-align:middle;top:-1px;pointer-events:none;animation:book-translation-spin 0.8s linear infinite}
@keyframes book-translation-spin{to{transform:rotate(360deg)}}`;

const RETRY_CSS = `[data-translation-retry="yes"]{color:#1a73e8 !important;text-decoration:underline;text-decoration-color:#1a73e8;text-indent:0;cursor:pointer;font-size:12px !important;line-height:1;margin-left:8px;user-select:none;-webkit-user-select:none;vertical-align:middle;display:inline-block;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;font-weight:normal;font-style:normal}
[data-translation-retry="yes"]:hover{color:#0b57d0 !important;text-decoration-color:#0b57d0;opacity:0.9}
[data-translation-retry="yes"] svg{width:12px;height:12px;fill:#1a73e8;margin-right:4px;vertical-align:middle;position:relative;top:2px}`;

function ensureStyle(doc: Document, id: string, css: string): void {
  if (doc.getElementById(id)) return;
  const style = doc.createElementNS(doc.documentElement?.namespaceURI ?? 'http://www.w3.org/1999/xhtml', 'style');
  style.id = id;
  style.textContent = css;
  (doc.head ?? doc.documentElement).appendChild(style);
}

export function setLoading(el: Element, runId: string): void {
  ensureStyle(el.ownerDocument, LOADING_STYLE_ID, LOADING_CSS);
  el.setAttribute('data-translation-loading', 'yes');
  el.setAttribute('data-translation-loading-id', runId);
}

export function clearLoading(el: Element, runIds: string[]): void {
  if (runIds.includes(el.getAttribute('data-translation-loading-id') ?? '')) {
    el.removeAttribute('data-translation-loading');
    el.removeAttribute('data-translation-loading-id');
  }
}

export function removeRetry(el: Element): void {
  for (const button of el.querySelectorAll('[data-translation-retry="yes"]')) button.remove();
}

export function addRetry(el: Element, language: string, label: string, onClick: () => void): void {
  if (el.querySelector('[data-translation-retry="yes"]')) return;
  const doc = el.ownerDocument;
  ensureStyle(doc, RETRY_STYLE_ID, RETRY_CSS);
  const ns = doc.documentElement?.namespaceURI ?? 'http://www.w3.org/1999/xhtml';
  const button = doc.createElementNS(ns, 'span');
  button.setAttribute('data-translation-retry', 'yes');
  button.setAttribute('data-translation-retry-lang', language);
  button.setAttribute('role', 'button');
  button.setAttribute('tabindex', '0');
  const icon = doc.createElementNS(SVG, 'svg');
  icon.setAttribute('viewBox', '0 0 24 24');
  icon.setAttribute('aria-hidden', 'true');
  const path = doc.createElementNS(SVG, 'path');
  path.setAttribute('d', 'M17.65 6.35A7.95 7.95 0 0 0 12 4a8 8 0 1 0 7.73 10h-2.08A6 6 0 1 1 12 6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z');
  icon.appendChild(path);
  button.append(icon, doc.createTextNode(label));
  const activate = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
    onClick();
  };
  button.addEventListener('click', activate);
  button.addEventListener('keydown', (e) => {
    if ((e as KeyboardEvent).key === 'Enter' || (e as KeyboardEvent).key === ' ') activate(e);
  });
  el.appendChild(button);
}
