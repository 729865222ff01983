import { beforeEach, expect, test, vi } from 'vitest';
import type { BookNote } from '@/core/db';

const saved = vi.hoisted(() => ({ records: [] as unknown[][] }));
vi.mock('@/core/localFirst', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  saveBookmarkRecords: vi.fn(async (records: unknown[]) => {
    saved.records.push(records);
    return { code: 0, data: {} };
  }),
}));
vi.mock('@/core/db', async (importOriginal) => ({
  ...(await importOriginal<object>()),
  getCurrentDatabase: () => 'AppFileSystem-user-1',
}));

const { drawSection, onPageTurn, toggleBookmark } = await import('./marks.ts');
const { useBookDataStore } = await import('../store/bookData.ts');
const { useReaderStore } = await import('../store/reader.ts');

const bookmark = (id: string, cfi: string): BookNote => ({ id, type: 'bookmark', bookType: 'epub', cfi, text: id, updatedAt: 1 });

beforeEach(() => {
  saved.records = [];
  const book = { hash: 'h1', bookId: 'b1', title: 'T', format: 'EPUB' };
  useBookDataStore.getState().setBookData('k', {
    id: 'k',
    book: book as never,
    file: null,
    bookDoc: null,
    config: { booknotes: [bookmark('a', 'epubcfi(/6/4!/4/12/1:0)'), bookmark('b', 'epubcfi(/6/4!/4/14/1:0)'), bookmark('c', 'epubcfi(/6/8!/4/2)')] },
  } as never);
  const view = {
    lastLocation: { cfi: 'epubcfi(/6/4!/4,/10/1:0,/20/1:5)', range: null },
    resolveCFI: () => ({ index: 1 }),
    book: {},
  };
  useReaderStore.setState({
    viewStates: { k: { key: 'k', view: view as never, isPrimary: true, loading: false, error: null, progress: null, ribbonVisible: true, viewSettings: {} } },
  });
});

test('removing a page with two bookmarks writes a DELETE record for each', async () => {
  await toggleBookmark('k');
  const records = saved.records.flat() as { operation: string; data: string }[];
  expect(records.map((r) => [r.operation, (JSON.parse(r.data) as { id: string }).id])).toEqual([
    ['DELETE', 'a'],
    ['DELETE', 'b'],
  ]);
  expect(useBookDataStore.getState().getConfig('k')!.booknotes!.map((n) => n.id)).toEqual(['c']);
  expect(useReaderStore.getState().getViewState('k')!.ribbonVisible).toBe(false);
});

// a view whose section 1 is /6/4 and section 3 /6/8, recording what is drawn
function drawingView() {
  const calls: [string, boolean][] = [];
  const view = {
    book: {},
    lastLocation: { cfi: 'epubcfi(/6/4!/4,/2/1:0,/4/1:0)' },
    resolveCFI: (cfi: string) => ({ index: cfi.includes('/6/4!') ? 1 : 3 }),
    renderer: { getContents: () => [{ index: 1, overlayer: {} }] },
    addAnnotation: async (a: { id: string }, remove = false) => void calls.push([a.id, remove]),
  };
  return { view, calls };
}

test('a section load draws the live annotations of that section, also off the page; a page turn draws none', () => {
  const { view, calls } = drawingView();
  useBookDataStore.getState().setConfig('k', {
    booknotes: [
      { id: 'far-on', type: 'annotation', cfi: 'epubcfi(/6/4!/4/90,/1:0,/1:5)', text: 'x' },
      { id: 'other-section', type: 'annotation', cfi: 'epubcfi(/6/8!/4/2,/1:0,/1:5)', text: 'x' },
      { id: 'deleted', type: 'annotation', cfi: 'epubcfi(/6/4!/4/2,/1:0,/1:5)', text: 'x', deletedAt: 5 },
      { id: 'near-on', type: 'annotation', cfi: 'epubcfi(/6/4!/4/4,/1:0,/1:5)', text: 'x' },
      bookmark('mark', 'epubcfi(/6/4!/4/2/1:0)'),
    ],
  } as never);
  drawSection('k', view as never, 1);
  expect(calls).toEqual([
    ['far-on', false],
    ['near-on', false],
  ]);
  onPageTurn('k', view as never);
  expect(calls).toHaveLength(2);
});

test.each([
  ['another target language', { targetLanguage: 'de' }, true],
  ['the same target language', { targetLanguage: 'fr' }, false],
  ['a book translated into its own language', { sourceLanguage: 'de', targetLanguage: 'de' }, false],
])('a mark made on translated text is hidden under %s', async (_name, languages, hidden) => {
  const { installReaderHooks } = await import('../readerHooks.ts');
  const restore = installReaderHooks({ wholeBookTranslation: () => languages });
  const { view, calls } = drawingView();
  const cfi = 'epubcfi(/6/4!/4/10,/1:0,/1:5)';
  useBookDataStore.getState().setConfig('k', {
    booknotes: [
      { id: 'fr', type: 'annotation', cfi, text: 'x', targetLanguage: 'fr' },
      { id: 'plain', type: 'annotation', cfi, text: 'y' },
    ],
  } as never);
  drawSection('k', view as never, 1);
  restore();
  expect(calls).toEqual([
    ['fr', hidden],
    ['plain', false],
  ]);
});

test('a page turn after the translation target changed redraws the shown sections', async () => {
  const { installReaderHooks } = await import('../readerHooks.ts');
  let target = 'fr';
  const restore = installReaderHooks({ wholeBookTranslation: () => ({ targetLanguage: target }) });
  const { view, calls } = drawingView();
  useBookDataStore.getState().setConfig('k', {
    booknotes: [{ id: 'fr', type: 'annotation', cfi: 'epubcfi(/6/4!/4/10,/1:0,/1:5)', text: 'x', targetLanguage: 'fr' }],
  } as never);
  drawSection('k', view as never, 1);
  target = 'de';
  onPageTurn('k', view as never);
  onPageTurn('k', view as never);
  restore();
  expect(calls).toEqual([
    ['fr', false],
    ['fr', true],
  ]);
});
