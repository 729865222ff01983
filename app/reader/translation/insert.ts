// Puts a translation into a book document right after its paragraph's text.
import { INLINE_TAGS, restoreFormatMarkers, type FormatMarker } from './markers.ts';
import { directionOf } from './paragraphText.ts';

const XHTML = 'http://www.w3.org/1999/xhtml';
const NO_WRAPPER = new Set(['ul', 'ol', 'menu', 'dl', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'colgroup', 'select', 'optgroup', 'html', 'head']);
const FRAGMENT_BLOCKS = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'dialog', 'div', 'dd', 'dt', 'dl', 'fieldset', 'figcaption', 'figure', 'footer',
  'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'table', 'thead',
  'tbody', 'tfoot', 'tr', 'th', 'td', 'caption', 'ul', 'menu', 'summary',
]);
const STORED_TAGS = new Set([...INLINE_TAGS, 'br', 'hr', 'wbr']);

const tagOf = (el: Element) => el.localName.toLowerCase();

function create(doc: Document, tag: string): Element {
  const ns = doc.documentElement?.namespaceURI;
  return ns === XHTML ? doc.createElementNS(XHTML, tag) : doc.createElement(tag);
}

const inCell = (el: Element) => !!el.closest('td, th');

export function isIndentSpan(node: Node | null): node is Element {
  return !!node && node.nodeType === 1 && (node as Element).getAttribute('data-translation-indent') === 'yes';
}

export function indentSpan(doc: Document, indent: string): Element {
  const span = create(doc, 'span');
  span.setAttribute('data-translation', 'yes');
  span.setAttribute('data-translation-indent', 'yes');
  span.setAttribute('style', `display:inline-block;margin-left:${indent};`);
  return span;
}

/** A stored translation as a fragment of `doc`: only inline elements, no handlers, no script addresses. */
export function importStoredHtml(doc: Document, html: string): DocumentFragment {
  const parsed = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const out = doc.createDocumentFragment();
  const copy = (from: Node, to: Node) => {
    for (const child of from.childNodes) {
      if (child.nodeType === 3) to.appendChild(doc.createTextNode(child.nodeValue ?? ''));
      if (child.nodeType !== 1) continue;
      const el = child as Element;
      const tag = tagOf(el);
      if (!STORED_TAGS.has(tag)) {
        if (!['script', 'style', 'template', 'iframe', 'object', 'embed', 'svg', 'math'].includes(tag)) copy(el, to);
        continue;
      }
      const made = create(doc, tag);
      for (const attr of el.attributes) {
        const name = attr.name.toLowerCase();
        if (name.startsWith('on') || name === 'src' || ((name === 'href' || name.endsWith(':href')) && /^\s*(javascript|data|vbscript):/i.test(attr.value))) continue;
        try {
          made.setAttribute(attr.name, attr.value);
        } catch {
          continue;
        }
      }
      to.appendChild(made);
      copy(el, made);
    }
  };
  copy(parsed.body, out);
  return out;
}

export function translationBreak(paragraph: Element, language?: string): Element | null {
  const breaks = paragraph.querySelectorAll('br[data-translation="yes"]');
  for (const br of breaks) if (!language || br.getAttribute('data-translation-lang') === language) return br;
  return null;
}

export interface InsertOptions {
  language: string;
  /** The paragraph's own text indent, for fresh answers. */
  indent?: string;
}

/** Inserts once per language; answers whether anything was inserted. */
export function insertTranslation(paragraph: Element, fragment: DocumentFragment, options: InsertOptions): boolean {
  const doc = paragraph.ownerDocument;
  const { language } = options;
  if (translationBreak(paragraph, language || undefined)) return false;
  for (const child of [...paragraph.children]) {
    if (tagOf(child) === 'br' && child.getAttribute('data-translation') === 'yes') {
      while (child.nextSibling) child.nextSibling.remove();
      child.remove();
      break;
    }
  }
  if (!fragment.textContent?.trim() && !fragment.querySelector?.('*')) return false;
  const br = create(doc, 'br');
  br.setAttribute('data-translation', 'yes');
  br.setAttribute('data-translation-lang', language);
  const sequence: Node[] = [br];
  const first = fragment.firstChild;
  if (isIndentSpan(first)) sequence.push(first);
  else if (options.indent && tagOf(paragraph) !== 'li') sequence.push(indentSpan(doc, options.indent));
  const hasBlock = [...fragment.querySelectorAll('*')].some((el) => FRAGMENT_BLOCKS.has(tagOf(el)));
  const cell = inCell(paragraph);
  if (NO_WRAPPER.has(tagOf(paragraph)) || hasBlock) {
    sequence.push(fragment);
    const style = (paragraph as HTMLElement).style;
    if (style) {
      style.wordBreak = cell ? 'break-word' : 'normal';
      style.hyphens = cell ? 'auto' : 'none';
      const cellEl = paragraph.closest('td, th') as HTMLElement | null;
      if (cellEl) cellEl.style.wordBreak = 'break-word';
    }
  } else {
    const wrapper = create(doc, 'span');
    wrapper.setAttribute('data-translation', 'yes');
    wrapper.setAttribute('data-translation-lang', language);
    wrapper.setAttribute('lang', language);
    wrapper.setAttributeNS('http://www.w3.org/XML/1998/namespace', 'xml:lang', language);
    wrapper.setAttribute('dir', directionOf(language));
    wrapper.setAttribute('style', cell ? 'word-break: break-word;' : 'word-break: normal; hyphens: none;');
    wrapper.appendChild(fragment);
    sequence.push(wrapper);
  }
  paragraph.append(...sequence);
  return true;
}

/** The stored form of a fresh answer: restored markers as HTML, after an indent span when the paragraph has one. */
export function storedHtml(translation: string, markers: FormatMarker[], indent: string): string {
  const doc = document.implementation.createHTMLDocument('');
  const box = doc.createElement('div');
  if (indent) box.appendChild(indentSpan(doc, indent));
  box.appendChild(restoreFormatMarkers(doc, translation, markers));
  return box.innerHTML;
}
