// A book with 2,000 annotations on a blank page, run by run.ts: the
// selection popup's state for a selection among them, the drawing a page
// turn does (the bookmark ribbon refreshed, annotations drawn only when the
// translation languages changed) and the drawing of a section's annotations
// when it loads, on the reader's own stores and a real view.
import type { BookNote } from '@/core/db/index.ts';
import { BookOpener } from '@/reader-engine/book/index.ts';
// Defines vox-view.
import '@/reader-engine/view/index.ts';
import type { View } from '@/reader-engine/view/index.ts';
import { selectionState } from '@/app/reader/services/annotations.ts';
import { drawSection, onDrawAnnotation, onPageTurn } from '@/app/reader/services/marks.ts';
import { useBookDataStore } from '@/app/reader/store/bookData.ts';
import { useReaderStore } from '@/app/reader/store/reader.ts';

const ANNOTATIONS = 2000;
const KEY = 'bench-book';
const SELECTIONS = 200;

export interface MarksBenchResult {
  annotations: number;
  selectionMs: number[];
  drawMs: number[];
  drawnPerTurn: number[];
  /** The part before the drawings are awaited. */
  scanMs: number[];
  /** From a section's overlay made to all its annotations drawn. */
  sectionMs: number[];
  drawnPerSection: number[];
}

const relocated = (target: EventTarget) => new Promise<void>((resolve) => target.addEventListener('relocate', () => resolve(), { once: true }));

// Spread over the paragraphs of the three chapters (`paragraphs` of each,
// the first after `lead` other body children), 20 characters every 25.
function annotations(paragraphs: number, lead: number[]): BookNote[] {
  const notes: BookNote[] = [];
  for (let k = 0; notes.length < ANNOTATIONS; k++) {
    for (let chapter = 0; chapter < 3 && notes.length < ANNOTATIONS; chapter++) {
      for (let p = 0; p < paragraphs && notes.length < ANNOTATIONS; p++) {
        const step = 2 * (lead[chapter]! + p + 1);
        const i = notes.length;
        notes.push({
          id: `n${i}`,
          type: 'annotation',
          bookType: 'epub',
          cfi: `epubcfi(/6/${2 * (chapter + 1)}!/4/${step},/1:${k * 25},/1:${k * 25 + 20})`,
          text: 'twenty characters ..',
          note: i % 5 === 0 ? 'a note' : '',
          style: 'underline',
          chapter: `Chapter ${chapter + 1}`,
          createdAt: i,
          updatedAt: i,
          deletedAt: null,
        } as BookNote);
      }
    }
  }
  return notes;
}

export async function runBenchmarks(url: string, paragraphs: number, lead: number[], turns: number): Promise<MarksBenchResult> {
  const file = new File([await (await fetch(url)).blob()], 'book.epub', { type: 'application/epub+zip' });
  const view = document.createElement('vox-view') as View;
  view.style.cssText = 'display:block;width:1000px;height:700px';
  document.body.replaceChildren(view);
  const { book } = await new BookOpener(file).open();
  const booknotes = annotations(paragraphs, lead);
  useBookDataStore.getState().setBookData(KEY, {
    id: KEY,
    book: { hash: KEY, format: 'EPUB', title: 'Bench', author: '', createdAt: 1, updatedAt: 1 } as never,
    file: null,
    config: { booknotes, updatedAt: 1 } as never,
    bookDoc: book as never,
  });
  useReaderStore.setState({
    viewStates: { [KEY]: { key: KEY, view, isPrimary: true, loading: false, error: null, progress: null, ribbonVisible: false, viewSettings: null } },
  });
  view.addEventListener('draw-annotation', onDrawAnnotation);
  // every annotation drawn, awaited until it is in the overlay
  let drawings: Promise<unknown>[] = [];
  const add = view.addAnnotation.bind(view);
  view.addAnnotation = (annotation, remove) => {
    const drawing = add(annotation, remove);
    drawings.push(drawing);
    return drawing;
  };
  const sectionMs: number[] = [];
  const drawnPerSection: number[] = [];
  const sectionsDrawn: Promise<void>[] = [];
  view.addEventListener('create-overlay', (e) => {
    const start = performance.now();
    drawings = [];
    drawSection(KEY, view, (e as CustomEvent<{ index: number }>).detail.index);
    const mine = drawings;
    drawings = [];
    sectionsDrawn.push(
      Promise.all(mine).then(() => {
        sectionMs.push(performance.now() - start);
        drawnPerSection.push(mine.length);
      }),
    );
  });
  const first = relocated(view);
  await view.open(book);
  await view.init({});
  await first;

  const selection = { text: 'a selection', cfi: 'epubcfi(/6/2!/4/20,/1:30,/1:60)' };
  const selectionMs: number[] = [];
  for (let i = 0; i < SELECTIONS; i++) {
    const start = performance.now();
    selectionState(selection, booknotes);
    selectionMs.push(performance.now() - start);
  }

  const drawMs: number[] = [];
  const drawnPerTurn: number[] = [];
  const scanMs: number[] = [];
  let forward = true;
  for (let i = 0; drawMs.length < turns && i < turns * 3; i++) {
    // forward through the book and back, so that every turn moves
    const turned = relocated(view).then(() => true);
    void (forward ? view.next() : view.prev());
    if (!(await Promise.race([turned, new Promise<boolean>((r) => setTimeout(() => r(false), 2000))]))) {
      forward = !forward;
      continue;
    }
    await Promise.all(sectionsDrawn);
    drawings = [];
    const start = performance.now();
    onPageTurn(KEY, view);
    scanMs.push(performance.now() - start);
    const mine = drawings;
    await Promise.all(mine);
    drawMs.push(performance.now() - start);
    drawnPerTurn.push(mine.length);
    await new Promise((r) => setTimeout(r, 50));
  }
  view.close();
  return { annotations: booknotes.length, selectionMs, drawMs, drawnPerTurn, scanMs, sectionMs, drawnPerSection };
}
