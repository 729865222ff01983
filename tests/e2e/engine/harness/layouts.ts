/*
 * Harness helpers for the fixed-size renderers, on window.layouts beside
 * window.harness (set once data-layouts-ready is on the root):
 *   epub(base64)  an EPUB book from archive bytes.
 *   pdf(base64)  a PDF book; `reads` then counts the bytes it read and
 *     `renders` lists every page render the renderer asked for
 *     ({index, start, end}, in performance.now() time).
 *   fixedBook(sections, rendition)  a pre-paginated Book from markup:
 *     {markup, sanitize = true}; rendition defaults to {layout: "pre-paginated"}.
 *   open(tag, book, attributes, target?)  a fresh vox-fxl or vox-pdf in
 *     #stage, opened and shown at target (default section 0). The element is
 *     `el`; `relocations`, `loads` and `zooms` record its events.
 *   frames()  the shown frames: sandbox, box and their document's page index.
 *   livePages()  the PDF pages that hold a frame.
 *   darkShare(canvas)  the share of its pixels that show dark (dark-pixels.ts).
 */
import type { Book, Section } from '../../../../reader-engine/book/index.ts';
import { makeZipLoader } from '../../../../reader-engine/book/zip-loader.ts';
import { EPUB } from '../../../../reader-engine/epub/index.ts';
import '../../../../reader-engine/fixed-layout/index.ts';
import type { FixedLayout } from '../../../../reader-engine/fixed-layout/index.ts';
import { makePDF } from '../../../../reader-engine/pdf/index.ts';
import '../../../../reader-engine/pdf-layout/index.ts';
import type { PDFLayout } from '../../../../reader-engine/pdf-layout/index.ts';
import * as sanitize from '../../../../reader-engine/sanitize/index.ts';
import { darkShare } from './dark-pixels.ts';

type Renderer = FixedLayout | PDFLayout;

const relocations: Record<string, unknown>[] = [];
const loads: number[] = [];
const zooms: number[] = [];
const reads = { bytes: 0, size: 0 };
const renders: { index: number; start: number; end: number }[] = [];
let el: Renderer | null = null;

function bytes(base64: string): Blob {
  const raw = atob(base64);
  const out = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
  return new Blob([out]);
}

async function epub(base64: string): Promise<Book> {
  return new EPUB(await makeZipLoader(bytes(base64))).init();
}

async function pdf(base64: string) {
  const file = bytes(base64);
  reads.bytes = 0;
  reads.size = file.size;
  // Counts what the adapter reads of the file.
  const counting = {
    size: file.size,
    slice(start?: number, end?: number) {
      const part = file.slice(start, end);
      reads.bytes += part.size;
      return part;
    },
  };
  const book = await makePDF(counting as Blob);
  renders.length = 0;
  for (const section of book.sections) {
    const load = section.load.bind(section);
    section.load = async (fresh) => {
      const source = await load(fresh);
      const onZoom = source.onZoom.bind(source);
      return {
        ...source,
        onZoom: async (options) => {
          const span = { index: section.id, start: performance.now(), end: Number.NaN };
          renders.push(span);
          try {
            await onZoom(options);
          } finally {
            span.end = performance.now();
          }
        },
      };
    };
  }
  return book;
}

function fixedBook(inputs: { markup: string; sanitize?: boolean }[], rendition: Book['rendition'] = { layout: 'pre-paginated' }): Book {
  const sections: Section[] = inputs.map((input, index) => {
    const markup = input.sanitize === false ? input.markup : sanitize.sanitizeBookMarkup(input.markup, 'text/html').markup;
    return { id: index, size: 1, load: () => URL.createObjectURL(new Blob([markup], { type: 'text/html' })), loadContent: () => markup };
  });
  return { metadata: { title: 'fixed' }, sections, rendition };
}

async function open(tag: 'vox-fxl' | 'vox-pdf', book: Book, attributes: Record<string, string> = {}, target = { index: 0 }) {
  el?.destroy();
  el?.remove();
  relocations.length = loads.length = zooms.length = 0;
  const next = document.createElement(tag) as Renderer;
  for (const [name, value] of Object.entries(attributes)) next.setAttribute(name, value);
  next.addEventListener('relocate', (e) => relocations.push((e as CustomEvent).detail));
  next.addEventListener('load', (e) => loads.push((e as CustomEvent).detail.index));
  next.addEventListener('zoom-change', (e) => zooms.push((e as CustomEvent).detail.zoomLevel));
  document.getElementById('stage')!.replaceChildren(next);
  next.open(book as never);
  el = next;
  await next.goTo(target);
  return next;
}

function frames() {
  return [...(el?.shadowRoot?.querySelectorAll('iframe') ?? [])].map((frame) => {
    const r = frame.getBoundingClientRect();
    const holder = frame.parentElement!.getBoundingClientRect();
    return {
      sandbox: frame.getAttribute('sandbox'),
      left: holder.left,
      right: holder.right,
      width: holder.width,
      height: holder.height,
      frameWidth: r.width,
      transform: frame.style.transform,
      text: frame.contentDocument?.body?.textContent?.trim() ?? null,
      visible: holder.width > 0 && getComputedStyle(frame.parentElement!).display !== 'none',
    };
  });
}

function livePages(): number[] {
  return [...(el?.shadowRoot?.querySelectorAll<HTMLElement>('.page') ?? [])].filter((p) => p.querySelector('iframe')).map((p) => Number(p.dataset.index));
}

const layouts = {
  epub,
  pdf,
  darkShare,
  fixedBook,
  open,
  frames,
  livePages,
  relocations,
  loads,
  zooms,
  reads,
  renders,
  get el() {
    return el;
  },
};

declare global {
  interface Window {
    layouts: typeof layouts;
  }
}

window.layouts = layouts;
document.documentElement.dataset.layoutsReady = 'true';
