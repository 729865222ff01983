/*
 * The engine's browser-test page. Served by Vite from tests/e2e/engine/server.ts
 * with the program's Content-Security-Policy; never part of dist/.
 *
 * window.harness:
 *   makeBook(sections, {dir, css})  a Book whose sections come from markup.
 *     A section: {markup, type = "text/html", sanitize = true, url = false,
 *     linear, fail}.
 *     `sanitize` runs the book sanitiser over it; `url` offers it only as a
 *     blob URL (no loadContent); `fail` "load" makes load() fail, "url" makes
 *     it answer a non-string.
 *     `css` is book CSS passed through the book's transformTarget `data`
 *     event (as the readers do) and put in a style at the end of each head.
 *   open(book, attributes, target?)  a fresh vox-paginator in #stage (1000×700)
 *     with those attributes, opened and shown at target (default section 0);
 *     resolves once it has relocated. The element is harness.paginator; each
 *     section gets an Overlayer through `create-overlayer`, as the view does.
 *   relocations  the details of every `relocate`, oldest first.
 *   frame()  the shown section's iframe; doc() its document.
 *   state()  the paginator's read-only values.
 *   modules  the engine modules, for tests that build on them.
 *   books  book files opened with their readers (books.ts).
 *
 * A test file calls `useEngineHarness()` (server.ts) once; its `open()` gives
 * a fresh page on this harness with its request, console and error logs.
 */
import type { Book, Section } from '../../../../reader-engine/book/index.ts';
import * as overlayer from '../../../../reader-engine/overlayer/index.ts';
import * as paginator from '../../../../reader-engine/paginator/index.ts';
import * as sanitize from '../../../../reader-engine/sanitize/index.ts';
import { books } from './books.ts';

interface SectionInput {
  markup: string;
  type?: DOMParserSupportedType;
  sanitize?: boolean;
  url?: boolean;
  linear?: string;
  fail?: 'load' | 'url';
}

type Paginator = InstanceType<typeof paginator.Paginator>;

const relocations: Record<string, unknown>[] = [];
let current: Paginator | null = null;

async function bookCSS(target: EventTarget, css: string): Promise<string> {
  const detail: { data: unknown; type: string; name: string } = { data: css, type: 'text/css', name: 'style.css' };
  target.dispatchEvent(new CustomEvent('data', { detail }));
  return String(await detail.data);
}

function makeBook(inputs: SectionInput[], options: { dir?: string; css?: string } = {}): Book {
  const transformTarget = new EventTarget();
  const sections: Section[] = inputs.map((input, index) => {
    const markupOf = async (): Promise<string> => {
      let markup = input.markup;
      if (options.css) {
        const css = await bookCSS(transformTarget, options.css);
        markup = markup.replace('</head>', `<style>${css}</style></head>`);
      }
      if (input.sanitize === false) return markup;
      return sanitize.sanitizeBookMarkup(markup, type).markup;
    };
    const type = input.type ?? 'text/html';
    let url = '';
    const section: Section = {
      id: index,
      size: input.markup.length,
      linear: input.linear,
      load: async () => {
        if (input.fail === 'load') throw new Error('no such entry');
        if (input.fail === 'url') return 42;
        url = URL.createObjectURL(new Blob([await markupOf()], { type }));
        return url;
      },
      unload: () => URL.revokeObjectURL(url),
    };
    if (!input.url && !input.fail) section.loadContent = markupOf;
    return section;
  });
  return { metadata: { title: 'harness' }, sections, dir: options.dir, transformTarget };
}

async function open(book: Book, attributes: Record<string, string> = {}, target: paginator.GoToTarget = { index: 0 }): Promise<Paginator> {
  current?.destroy();
  current?.remove();
  relocations.length = 0;
  const el = document.createElement('vox-paginator') as Paginator;
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  el.addEventListener('relocate', (e) => relocations.push((e as CustomEvent).detail));
  // As the view does: an overlayer for every shown section.
  el.addEventListener('create-overlayer', (e) => {
    const { doc, attach } = (e as CustomEvent).detail;
    attach(new overlayer.Overlayer(doc));
  });
  document.getElementById('stage')!.replaceChildren(el);
  el.open(book);
  current = el;
  await el.goTo(target);
  return el;
}

function frame(): HTMLIFrameElement | null {
  return current?.shadowRoot?.querySelector('iframe') ?? null;
}

function state() {
  const p = current!;
  return {
    pages: p.pages,
    page: p.page,
    start: p.start,
    size: p.size,
    viewSize: p.viewSize,
    atStart: p.atStart,
    atEnd: p.atEnd,
    columnCount: p.columnCount,
    scrolled: p.scrolled,
    index: (relocations.at(-1)?.index as number | undefined) ?? null,
  };
}

const harness = {
  makeBook,
  open,
  relocations,
  frame,
  doc: () => frame()?.contentDocument ?? null,
  state,
  get paginator() {
    return current;
  },
  modules: { overlayer, paginator, sanitize },
  books,
};

declare global {
  interface Window {
    harness: typeof harness;
  }
}

window.harness = harness;
document.documentElement.dataset.ready = 'true';
