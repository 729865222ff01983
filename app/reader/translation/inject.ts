// Stored translations put into a section's markup before it renders, so a
// revisited page shows them at once. The markup passes the book sanitiser
// again, so the frame keeps its trust and no book script can run.
import type { BookTranslation } from '@/core/appService';
import type { Book, Section } from '@/reader-engine/model';
import { frameBlobType, sanitizeBookMarkup } from '@/reader-engine/sanitize';
import { baseLanguage } from './languageCode.ts';
import { insertTranslation, translationBreak } from './insert.ts';

const XHTML = 'http://www.w3.org/1999/xhtml';
const EPUB = 'http://www.idpf.org/2007/ops';
const LEAF = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'dialog', 'dd', 'div', 'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer',
  'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hgroup', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'ul', 'separator',
  'td', 'th', 'thead', 'tfoot', 'tr',
]);
const TABLE_PARTS = new Set(['table', 'caption', 'tbody', 'thead', 'tfoot', 'tr', 'th', 'td']);
const FRAGMENT_BLOCKS = new Set(['p', 'div', 'blockquote', 'section', 'article', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre']);

export interface InjectionState {
  active: boolean;
  target: string;
  hash: string;
  index: number;
  /** The section index and an anchor resolver of a CFI. */
  resolve(cfi: string): { index: number; anchor(doc: Document): Range | null } | null;
  readRecord(hash: string): Promise<BookTranslation | null>;
  /** The key a paragraph of this section is stored under; lets most entries skip `resolve`. */
  cfiOf?(index: number, el: Element): string;
}

type Wrapped<F> = F & { __isTranslationWrapper?: true; __translationState?: InjectionState };

interface SectionHooks {
  state: InjectionState;
  injectedUrl: string | null;
}

const hooksOf = new WeakMap<Section, SectionHooks>();
const records = new Map<string, Promise<BookTranslation | null>>();
const pending = new Map<string, Promise<unknown>>();

/** A changed record of a hash is read again by the next injection. */
export function forgetInjectionRecord(hash: string): void {
  records.delete(hash);
}

function record(state: InjectionState): Promise<BookTranslation | null> {
  let read = records.get(state.hash);
  if (!read) {
    read = state.readRecord(state.hash).catch(() => null);
    records.set(state.hash, read);
  }
  return read;
}

export function isInjectionActive(settings: { translateEnabled: boolean; targetLanguage: string; sourceLanguage: string }): boolean {
  const { targetLanguage: t, sourceLanguage: s } = settings;
  return settings.translateEnabled && !!t && !!s && baseLanguage(t) !== baseLanguage(s);
}

function leafAround(node: Node): Element | null {
  for (let el = node.nodeType === 1 ? (node as Element) : node.parentElement; el; el = el.parentElement) if (LEAF.has(el.localName.toLowerCase())) return el;
  return null;
}

function fragmentOf(doc: Document, holder: Element): DocumentFragment {
  const only = holder.children.length === 1 && ![...holder.childNodes].some((n) => n.nodeType === 3 && n.nodeValue?.trim()) ? holder.firstElementChild! : null;
  if (only && (FRAGMENT_BLOCKS.has(only.localName) || only.getAttribute('translate') === 'no')) holder = only;
  const fragment = doc.createDocumentFragment();
  for (const child of [...holder.childNodes]) fragment.appendChild(doc.importNode(child, true));
  return fragment;
}

const parseHolders = (html: string) => {
  const parsed = new DOMParser().parseFromString(`<div xmlns="${XHTML}" xmlns:epub="${EPUB}">${html}</div>`, 'application/xhtml+xml');
  return parsed.getElementsByTagNameNS('*', 'parsererror').length ? null : parsed.documentElement;
};

// One parse for all fragments; a malformed one makes the whole parse fail,
// and then each is parsed alone so only that one is lost.
function storedFragments(doc: Document, htmls: string[]): (DocumentFragment | null)[] {
  const all = parseHolders(htmls.map((h) => `<div>${h}</div>`).join(''));
  if (all && all.children.length === htmls.length) return [...all.children].map((holder) => fragmentOf(doc, holder));
  return htmls.map((html) => {
    const holder = parseHolders(html);
    return holder ? fragmentOf(doc, holder) : null;
  });
}

function blockOfRange(range: Range): Element | null {
  const start = leafAround(range.startContainer);
  const end = leafAround(range.endContainer);
  return start && end && start.contains(end) ? end : start;
}

// Stored keys of the section's paragraphs, so an exact key needs no resolving.
function blocksByKey(doc: Document, state: InjectionState): Map<string, Element> {
  const found = new Map<string, Element>();
  if (!state.cfiOf) return found;
  for (const el of (doc.body ?? doc.documentElement).getElementsByTagName('*')) {
    if (!LEAF.has(el.localName.toLowerCase())) continue;
    try {
      found.set(state.cfiOf(state.index, el), el);
    } catch {
      continue;
    }
  }
  return found;
}

/** Inserts the section's stored translations; answers how many went in. */
export async function injectStoredTranslationsIntoDocument(doc: Document, state: InjectionState): Promise<number> {
  if (!state.active || !state.hash) return 0;
  const stored = await record(state);
  if (!stored) return 0;
  const entries = Object.entries(stored.translations ?? {}).filter(([, entry]) => !!entry?.translation?.[state.target]);
  if (!entries.length) return 0;
  // Every block is found before anything is inserted, so later keys see the section as stored.
  const known = blocksByKey(doc, state);
  const placed: { block: Element; html: string }[] = [];
  for (const [cfi, entry] of entries) {
    let block = known.get(cfi) ?? null;
    if (!block) {
      const target = state.resolve(cfi);
      if (!target || target.index !== state.index) continue;
      let range: Range | null = null;
      try {
        range = target.anchor(doc);
      } catch {
        range = null;
      }
      block = range ? blockOfRange(range) : null;
    }
    if (!block || TABLE_PARTS.has(block.localName.toLowerCase())) continue;
    placed.push({ block, html: entry.translation[state.target]! });
  }
  const fragments = storedFragments(doc, placed.map((p) => p.html));
  let inserted = 0;
  placed.forEach(({ block }, i) => {
    const fragment = fragments[i];
    if (!fragment) return;
    if (translationBreak(block, state.target) || block.querySelector('br[data-translation="yes"]:not([data-translation-lang])')) return;
    if (insertTranslation(block, fragment, { language: state.target })) inserted++;
  });
  return inserted;
}

function parseSection(markup: string): { doc: Document; type: 'application/xhtml+xml' | 'text/html' } {
  const xhtml = new DOMParser().parseFromString(markup, 'application/xhtml+xml');
  if (!xhtml.getElementsByTagNameNS('*', 'parsererror').length) return { doc: xhtml, type: 'application/xhtml+xml' };
  return { doc: new DOMParser().parseFromString(markup, 'text/html'), type: 'text/html' };
}

/** The section's markup with its stored translations; the same text when none apply. */
export function injectContent(markup: string, state: InjectionState): Promise<string> {
  if (!state.active || !state.hash) return Promise.resolve(markup);
  const key = `${state.hash}:${state.index}:${state.target}:${markup.length}`;
  const shared = pending.get(key) as Promise<string> | undefined;
  if (shared) return shared;
  const work = (async () => {
    const { doc, type } = parseSection(markup);
    if ((await injectStoredTranslationsIntoDocument(doc, state)) === 0) return markup;
    const out = type === 'text/html' ? `<!DOCTYPE html>\n${doc.documentElement.outerHTML}` : new XMLSerializer().serializeToString(doc);
    return sanitizeBookMarkup(out, type).markup;
  })()
    .catch((error: unknown) => {
      console.warn('[book-translate] section injection failed:', error);
      return markup;
    })
    .finally(() => pending.delete(key));
  pending.set(key, work);
  return work;
}

function wrap(section: Section, hooks: SectionHooks): void {
  const loadContent = section.loadContent as Wrapped<NonNullable<Section['loadContent']>> | undefined;
  if (loadContent && !loadContent.__isTranslationWrapper) {
    const original = loadContent.bind(section);
    const wrapped: Wrapped<NonNullable<Section['loadContent']>> = async () => injectContent(await original(), hooks.state);
    wrapped.__isTranslationWrapper = true;
    wrapped.__translationState = hooks.state;
    section.loadContent = wrapped;
  }
  const load = section.load as Wrapped<Section['load']>;
  if (!load.__isTranslationWrapper && !section.loadContent) {
    const original = load.bind(section);
    const wrapped: Wrapped<Section['load']> = async () => {
      const url = await original();
      if (typeof url !== 'string' || !hooks.state.active) return url;
      const response = await fetch(url);
      const markup = await response.text();
      const injected = await injectContent(markup, hooks.state);
      if (injected === markup) return url;
      // The text is UTF-8 now, whatever the original declared.
      const type = frameBlobType(response.headers.get('content-type') || 'application/xhtml+xml');
      if (hooks.injectedUrl) URL.revokeObjectURL(hooks.injectedUrl);
      hooks.injectedUrl = URL.createObjectURL(new Blob([injected], { type }));
      return hooks.injectedUrl;
    };
    wrapped.__isTranslationWrapper = true;
    wrapped.__translationState = hooks.state;
    section.load = wrapped;
  }
  const createDocument = section.createDocument as Wrapped<NonNullable<Section['createDocument']>> | undefined;
  if (createDocument && !createDocument.__isTranslationWrapper) {
    const original = createDocument.bind(section);
    const wrapped: Wrapped<NonNullable<Section['createDocument']>> = async () => {
      const doc = await original();
      await injectStoredTranslationsIntoDocument(doc, hooks.state);
      return doc;
    };
    wrapped.__isTranslationWrapper = true;
    wrapped.__translationState = hooks.state;
    section.createDocument = wrapped;
  }
  const unload = section.unload as Wrapped<NonNullable<Section['unload']>> | undefined;
  if (!unload?.__isTranslationWrapper) {
    const original = unload?.bind(section);
    const wrapped: Wrapped<NonNullable<Section['unload']>> = () => {
      if (hooks.injectedUrl) URL.revokeObjectURL(hooks.injectedUrl);
      hooks.injectedUrl = null;
      try {
        original?.();
      } catch (error) {
        console.warn('[book-translate] onSectionUnload callback failed:', error);
      }
    };
    wrapped.__isTranslationWrapper = true;
    section.unload = wrapped;
  }
}

/** Wraps every section's loaders once; later calls only update their state. */
export function installSectionTranslationInjection(book: Book, state: Omit<InjectionState, 'index'>): void {
  book.sections.forEach((section, index) => {
    let hooks = hooksOf.get(section);
    if (!hooks) {
      hooks = { state: { ...state, index }, injectedUrl: null };
      hooksOf.set(section, hooks);
      wrap(section, hooks);
    }
    Object.assign(hooks.state, { ...state, index });
    if (!state.active && hooks.injectedUrl) {
      URL.revokeObjectURL(hooks.injectedUrl);
      hooks.injectedUrl = null;
    }
  });
}
