// The document view in Chromium, run by run.ts: opening a large EPUB to its
// first relocation, page turns in a 1 MB chapter (with the paginator alone as
// the baseline), and the memory an open book holds and gives back.
import type { Book, Section } from '@/reader-engine/book/index.ts';
import { sanitizeBookMarkup } from '@/reader-engine/sanitize/index.ts';
import { BookOpener } from '@/reader-engine/book/index.ts';
import { TxtToEpubConverter } from '@/reader-engine/txt-to-epub/index.ts';
// Defines vox-view.
import '@/reader-engine/view/index.ts';
import type { View } from '@/reader-engine/view/index.ts';
import { countLiveBlobURLs } from '@/tests/e2e/engine/harness/blob-urls.ts';

export interface ViewBenchResult {
  fileBytes: number;
  /** The first opening on the page, before any of the code ran. */
  coldOpenMs: number;
  openMs: number;
  /** Parts of openMs: the reader, the view with its progress tables, the first section shown. */
  openerMs: number;
  viewOpenMs: number;
  firstSectionMs: number;
  sectionsLoadedOnOpen: number;
  pageTurnMedianMs: number;
  paginatorTurnMedianMs: number;
  pageTurns: number;
  heapBefore: number;
  heapOpen: number;
  heapAfterClose: number;
  blobURLsLeft: number;
  /** Turns by next() to the frame after the new page's relocation, in the fixture builder's books. */
  bookTurns: { name: string; samples: number[] }[];
}

const liveBlobURLs = countLiveBlobURLs();

// Removed frames let go of their documents only some turns later.
const collect = async () => {
  for (let i = 0; i < 8; i++) {
    (globalThis as { gc?: () => void }).gc?.();
    await new Promise((r) => setTimeout(r, 150));
  }
};
const heap = () => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize;

function stage(): View {
  const el = document.createElement('vox-view') as View;
  el.style.cssText = 'display:block;width:1000px;height:700px';
  document.body.replaceChildren(el);
  return el;
}

const relocated = (target: EventTarget) => new Promise<void>((resolve) => target.addEventListener('relocate', () => resolve(), { once: true }));

interface Opened {
  view: View;
  book: Book;
  times: Pick<ViewBenchResult, 'openMs' | 'openerMs' | 'viewOpenMs' | 'firstSectionMs' | 'sectionsLoadedOnOpen'>;
}

async function openLarge(file: File): Promise<Opened> {
  const view = stage();
  const start = performance.now();
  const { book } = await new BookOpener(file).open();
  const made = performance.now();
  let loads = 0;
  for (const section of book.sections) {
    const load = section.load.bind(section);
    section.load = () => (loads++, load());
  }
  const first = relocated(view);
  await view.open(book);
  const opened = performance.now();
  await view.init({});
  await first;
  const end = performance.now();
  return {
    view,
    book,
    times: { openMs: end - start, openerMs: made - start, viewOpenMs: opened - made, firstSectionMs: end - opened, sectionsLoadedOnOpen: loads },
  };
}

async function closeLarge({ view, book }: Opened): Promise<void> {
  for (let i = 1; i <= 20; i++) await view.goTo(i * 97);
  view.close();
  book.destroy?.();
  view.remove();
}

async function largeBook(url: string) {
  const file = new File([await (await fetch(url)).blob()], 'large.epub', { type: 'application/epub+zip' });
  // a first round compiles the code, which the heap would otherwise count against the book
  let opened: Opened | null = await openLarge(file);
  const coldOpenMs = opened.times.openMs;
  await closeLarge(opened);
  opened = null;
  await collect();
  const heapBefore = heap();
  opened = await openLarge(file);
  const { times } = opened;
  await collect();
  const heapOpen = heap();
  await closeLarge(opened);
  opened = null;
  await collect();
  return { fileBytes: file.size, coldOpenMs, ...times, heapBefore, heapOpen, heapAfterClose: heap(), blobURLsLeft: liveBlobURLs() };
}

// One section of about 1 MB of text.
function chapterBook(): Book {
  const words = 'the quick brown fox jumps over a lazy dog while seven wizards box'.split(' ');
  const paragraphs: string[] = [];
  for (let size = 0, i = 0; size < 1_000_000; i++) {
    const p = `<p>${Array.from({ length: 80 }, (_, k) => words[(i * 13 + k * 7) % words.length]).join(' ')}.</p>`;
    paragraphs.push(p);
    size += p.length;
  }
  const markup = sanitizeBookMarkup(`<!DOCTYPE html><html><head></head><body>${paragraphs.join('\n')}</body></html>`, 'text/html').markup;
  const section: Section = { id: 'c', size: markup.length, load: () => 'blob:unused', loadContent: () => markup };
  return {
    metadata: { title: 'chapter', language: 'en' },
    sections: [section],
    splitTOCHref: (href) => [href, null],
    getTOCFragment: (doc) => doc.body,
  };
}

const TURNS = 41;

// From next() to the relocation it causes, `target` being what reports it.
async function turnMedian(target: EventTarget, next: () => Promise<void> | void): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < TURNS; i++) {
    const start = performance.now();
    const done = relocated(target).then(() => performance.now() - start);
    const turn = next();
    samples.push(await done);
    await turn;
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

async function pageTurns() {
  const view = stage();
  await view.open(chapterBook());
  const first = relocated(view);
  await view.init({});
  await first;
  const pageTurnMedianMs = await turnMedian(view, () => view.next());
  view.close();
  const bare = stage();
  await bare.open(chapterBook());
  const paginator = bare.renderer!;
  await paginator.goTo({ index: 0, anchor: 0 });
  const paginatorTurnMedianMs = await turnMedian(paginator, () => paginator.next());
  bare.close();
  return { pageTurnMedianMs, paginatorTurnMedianMs, pageTurns: TURNS };
}

const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

// Turns through a real book, section ends included: from next() to the frame painted after its relocation.
async function bookTurns(name: string, file: File): Promise<{ name: string; samples: number[] }> {
  const view = stage();
  const { book } = await new BookOpener(file).open();
  const first = relocated(view);
  await view.open(book);
  await view.init({});
  await first;
  await view.goTo(Math.min(3, book.sections.length - 1));
  const samples: number[] = [];
  for (let i = 0; i < TURNS; i++) {
    const start = performance.now();
    const done = relocated(view).then(painted);
    const turn = view.next();
    await done;
    samples.push(performance.now() - start);
    await turn;
  }
  view.close();
  book.destroy?.();
  view.remove();
  return { name, samples };
}

export async function runBenchmarks(url: string, longUrl: string, novelUrl: string): Promise<ViewBenchResult> {
  const large = await largeBook(url);
  const long = new File([await (await fetch(longUrl)).blob()], 'long.epub', { type: 'application/epub+zip' });
  const text = new File([await (await fetch(novelUrl)).blob()], 'novel.txt', { type: 'text/plain' });
  const { file: novel } = await new TxtToEpubConverter().convert({ file: text, language: 'en' });
  const turns = [await bookTurns('2,000-section EPUB', long), await bookTurns('novel', novel)];
  return { ...large, ...(await pageTurns()), bookTurns: turns };
}
