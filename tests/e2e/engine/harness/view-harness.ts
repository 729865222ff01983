/*
 * The document view's browser-test page, beside the engine harness and served
 * the same way (tests/e2e/engine/harness/view.html).
 *
 * window.viewHarness:
 *   openFile(base64, name, type?)  a fresh vox-view in #stage opened on those
 *     bytes through makeBook, initialised, resolved after its first relocate.
 *   openSections(bodies, options)  the same for a book of sanitised HTML
 *     bodies, one section each ({toc} adds a table of contents).
 *   view, book  the shown view and its book; doc() the first shown document.
 *   events  every event of the view, oldest first ({type, detail summary}).
 *   shell  a fake desktop shell (core/bridge/testing) whose URL opener answers;
 *     each view is handed the bridge's URL opener.
 *   liveBlobURLs()  blob URLs made on this page and not yet revoked.
 *   prepare  when set, openFile and openSections hand it the book before the view opens it.
 *   until(condition, ms?)  resolves once condition() holds (checked every
 *     20 ms), rejects after ms (default 10 s).
 *   modules  the view, overlayer, search and text-walker modules.
 *
 * The view loads its renderers itself, as in the program: vox-fxl for
 * fixed-layout books and comics, vox-pdf for PDF.
 */
import { openUrl } from '../../../../core/bridge/index.ts';
import { createFakeShell } from '../../../../core/bridge/testing/fake-shell.ts';
import { countLiveBlobURLs } from './blob-urls.ts';
import type { Book, Section, TocItem } from '../../../../reader-engine/book/index.ts';
import * as overlayer from '../../../../reader-engine/overlayer/index.ts';
import { sanitizeBookMarkup } from '../../../../reader-engine/sanitize/index.ts';
import * as search from '../../../../reader-engine/search/index.ts';
import * as textWalker from '../../../../reader-engine/text-walker/index.ts';
import * as view from '../../../../reader-engine/view/index.ts';

const liveBlobURLs = countLiveBlobURLs();

const shell = createFakeShell();
shell.answer('opener:open_url', null);
shell.install(window);

type View = InstanceType<typeof view.View>;

const EVENTS = ['relocate', 'load', 'link', 'external-link', 'show-annotation', 'draw-annotation', 'create-overlay'];
const events: { type: string; detail: Record<string, unknown> }[] = [];
let current: View | null = null;

// Ranges, documents and elements do not cross into the test: keep the plain fields.
function summary(detail: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(detail ?? {})) {
    if (value && typeof value === 'object' && ('cloneRange' in value || 'nodeType' in value)) out[key] = String(value);
    else if (typeof value !== 'function') out[key] = value;
  }
  return out;
}

async function show(input: Book | Blob): Promise<Record<string, unknown>> {
  current?.close();
  current?.remove();
  events.length = 0;
  const el = document.createElement('vox-view') as View;
  el.openExternal = (url) => openUrl(url);
  for (const type of EVENTS) el.addEventListener(type, (e) => events.push({ type, detail: summary((e as CustomEvent).detail) }));
  document.getElementById('stage')!.replaceChildren(el);
  current = el;
  const relocated = new Promise<Record<string, unknown>>((resolve) =>
    el.addEventListener('relocate', (e) => resolve(summary((e as CustomEvent).detail)), { once: true }),
  );
  await el.open(input);
  await el.init({});
  return relocated;
}

async function openFile(base64: string, name: string, type = ''): Promise<Record<string, unknown>> {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const file = new File([bytes], name, { type });
  if (!viewHarness.prepare) return show(file);
  const book = await view.makeBook(file);
  viewHarness.prepare(book);
  return show(book);
}

// Section ids are "s<i>.html"; an href names one of them and maybe an element.
function sectionBook(bodies: string[], { toc = [] as TocItem[] } = {}): Book {
  const markupOf = (body: string) => sanitizeBookMarkup(`<!DOCTYPE html><html><head></head><body>${body}</body></html>`, 'text/html').markup;
  const sections: Section[] = bodies.map((body, i) => {
    let url = '';
    return {
      id: `s${i}.html`,
      size: body.length,
      load: () => (url = URL.createObjectURL(new Blob([markupOf(body)], { type: 'text/html' }))),
      unload: () => URL.revokeObjectURL(url),
      loadContent: () => markupOf(body),
      createDocument: () => new DOMParser().parseFromString(markupOf(body), 'text/html'),
      resolveHref: (href: string) => (href.startsWith('#') ? `s${i}.html${href}` : href),
    };
  });
  const split = (href: string): [string, string] => {
    const [id = '', fragment = ''] = href.split('#');
    return [id, fragment];
  };
  return {
    metadata: { title: 'view harness', language: 'en' },
    sections,
    toc,
    splitTOCHref: split,
    getTOCFragment: (doc, id) => doc.getElementById(String(id)),
    isExternal: (href) => /^[a-z][a-z0-9+.-]*:/i.test(href),
    resolveHref(href) {
      const [id, fragment] = split(href);
      const index = sections.findIndex((s) => s.id === id);
      if (index < 0) return null;
      return { index, anchor: (doc: Document) => (fragment ? doc.getElementById(fragment) : 0) };
    },
  };
}

function until(condition: () => boolean, ms = 10_000): Promise<void> {
  const deadline = performance.now() + ms;
  return new Promise((resolve, reject) => {
    const check = () => {
      if (condition()) resolve();
      else if (performance.now() > deadline) reject(new Error('condition not met in time'));
      else setTimeout(check, 20);
    };
    check();
  });
}

const viewHarness = {
  openFile,
  until,
  openSections: (bodies: string[], options?: { toc?: TocItem[] }) => {
    const book = sectionBook(bodies, options);
    viewHarness.prepare?.(book);
    return show(book);
  },
  events,
  shell,
  liveBlobURLs,
  prepare: null as ((book: Book) => void) | null,
  get view() {
    return current;
  },
  get book() {
    return current?.book ?? null;
  },
  doc: () => current?.renderer?.getContents()[0]?.doc ?? null,
  modules: { overlayer, view, search, textWalker },
};

declare global {
  interface Window {
    viewHarness: typeof viewHarness;
  }
}

window.viewHarness = viewHarness;
document.documentElement.dataset.ready = 'true';
