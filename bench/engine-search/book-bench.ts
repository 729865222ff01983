// Whole-book search through the document view, on the long EPUB and the
// converted novel of the fixture builder: the time to the first hit and to
// "done", the heap the first search keeps, a second search of the same term,
// and the document walk without kept text as the same-run baseline.
import { BookOpener } from '@/reader-engine/book/index.ts';
import { searchBook, searchMatcher } from '@/reader-engine/search/index.ts';
import { textWalker } from '@/reader-engine/text-walker/index.ts';
import { TxtToEpubConverter } from '@/reader-engine/txt-to-epub/index.ts';
// Defines vox-view.
import '@/reader-engine/view/index.ts';
import type { View } from '@/reader-engine/view/index.ts';
import * as CFI from '@/reader-engine/epubcfi/index.ts';

export interface SearchRun {
  firstHitMs: number;
  doneMs: number;
  hits: number;
}

export interface BookSearchResult {
  name: string;
  sections: number;
  term: string;
  first: SearchRun;
  second: SearchRun;
  /** A term found all through the book, as the first search of a freshly opened book. */
  common: SearchRun;
  /** The document walk: every section's document read and searched, nothing kept. */
  walk: SearchRun;
  heapGrowth: number;
}

const heap = () => (performance as unknown as { memory: { usedJSHeapSize: number } }).memory.usedJSHeapSize;
const collect = async () => {
  for (let i = 0; i < 4; i++) {
    (globalThis as { gc?: () => void }).gc?.();
    await new Promise((r) => setTimeout(r, 100));
  }
};

async function timed(records: AsyncIterable<unknown>): Promise<SearchRun> {
  const start = performance.now();
  let firstHitMs = NaN;
  let hits = 0;
  for await (const record of records) {
    if (record === 'done') break;
    if (typeof record === 'object' && record && 'subitems' in record) {
      if (!hits) firstHitMs = performance.now() - start;
      hits += (record as { subitems: unknown[] }).subitems.length;
    }
  }
  return { firstHitMs, doneMs: performance.now() - start, hits };
}

async function openView(file: File) {
  const view = document.createElement('vox-view') as View;
  view.style.cssText = 'display:block;width:1000px;height:700px';
  document.body.replaceChildren(view);
  const { book } = await new BookOpener(file).open();
  await view.open(book);
  await view.init({});
  return { view, book };
}

async function searchOf(name: string, file: File, term: string, common: string): Promise<BookSearchResult> {
  // a term found all through the book shows how soon the first hits come
  const fresh = await openView(file);
  const commonRun = await timed(fresh.view.search({ query: common, hideAnnotations: true }));
  fresh.view.close();
  fresh.view.remove();
  const { view, book } = await openView(file);
  const walk = await timed(
    searchBook(book, searchMatcher(textWalker, { defaultLocale: 'en' }), {
      query: term,
      cfiOf: (i, range) => CFI.joinIndir(book.sections[i]?.cfi ?? CFI.fake.fromIndex(i), CFI.fromRange(range)),
    }),
  );
  await collect();
  const before = heap();
  const first = await timed(view.search({ query: term, hideAnnotations: true }));
  await collect();
  const heapGrowth = heap() - before;
  const second = await timed(view.search({ query: term, hideAnnotations: true }));
  view.close();
  view.remove();
  return { name, sections: book.sections.length, term, first, second, common: commonRun, walk, heapGrowth };
}

export async function runBenchmarks(epubUrl: string, novelUrl: string, longTerm: string, novelTerm: string): Promise<BookSearchResult[]> {
  const epub = new File([await (await fetch(epubUrl)).blob()], 'long.epub', { type: 'application/epub+zip' });
  const text = new File([await (await fetch(novelUrl)).blob()], 'novel.txt', { type: 'text/plain' });
  const { file: novel } = await new TxtToEpubConverter().convert({ file: text, language: 'en' });
  return [await searchOf('2,000-section EPUB', epub, longTerm, 'dolor sit'), await searchOf('novel', novel, novelTerm, 'dolor sit')];
}
