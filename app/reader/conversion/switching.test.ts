import { expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';

const pdf: ShelfBook = { hash: 'h-pdf', bookId: 'pdf-1', format: 'PDF', title: 'Harbour' } as ShelfBook;
const epub: ShelfBook = { hash: 'h-epub', bookId: 'pdf-1', sourceBookId: 'pdf-1', format: 'EPUB', title: 'Harbour', deletedAt: 1 } as ShelfBook;
const savedConfigs: { hash: string; config: Record<string, unknown> }[] = [];
const service = {
  databaseName: 'guest',
  loadLibraryBooks: vi.fn(async () => [pdf, epub]),
  saveLibraryBooks: vi.fn(async () => {}),
  saveBookConfig: vi.fn(async (book: ShelfBook, config: Record<string, unknown>) => void savedConfigs.push({ hash: book.hash, config })),
  loadBookConfig: vi.fn(async () => ({})),
  alignConvertedDerivedBookCovers: vi.fn(async (books: ShelfBook[]) => books),
};
const opened: string[] = [];

vi.mock('@/core/appService', async (actual) => ({
  ...(await actual<object>()),
  getAppService: async () => service,
  appServiceProvider: { getAppService: async () => service },
}));
vi.mock('@/core/router', async (actual) => ({ ...(await actual<object>()), openReader: (_router: unknown, key: string) => void opened.push(key) }));
vi.mock('@/core/db', async (actual) => ({ ...(await actual<object>()), saveReadingProgress: vi.fn(async () => {}) }));
vi.mock('./sourcePdf.ts', () => ({ readySourcePdf: async () => ({ book: pdf, downloaded: false }) }));

const { useSettingsStore } = await import('@/core/stores');
const { useBookDataStore } = await import('../store/bookData.ts');
const { switchToConvertedEpub, switchToSourcePdf } = await import('./switching.ts');

test('each switch first saves the open book configuration: the PDF under its source id, the EPUB under its hash', async () => {
  useSettingsStore.setState({ settings: { globalReadSettings: {}, globalViewSettings: {} } as never });
  const note = { id: 'n1', type: 'annotation', cfi: 'epubcfi(/6/2!/4/2,/1:0,/1:4)', note: 'kept' };
  useBookDataStore.setState({
    booksData: {
      'pdf-1': { id: 'pdf-1', book: pdf, config: { fraction: 0.4, booknotes: [note] }, file: null, bookDoc: null } as never,
      'h-epub': { id: 'h-epub', book: epub, config: { fraction: 0.6, location: 'epubcfi(/6/4!/4/2:0)' }, file: null, bookDoc: null } as never,
    },
  });

  await switchToConvertedEpub('pdf-1', undefined);
  expect(opened).toEqual(['h-epub']);
  // the partner EPUB takes the fraction, as every save gives it
  expect(savedConfigs.map((c) => [c.hash, c.config.booknotes, c.config.fraction])).toEqual([
    ['h-pdf', [note], 0.4],
    ['h-epub', undefined, 0.4],
  ]);
  // the shelf written after the save still points the PDF at its EPUB
  const written = (service.saveLibraryBooks.mock.calls.at(-1) as unknown as [ShelfBook[]])[0];
  expect(written.find((b) => b.hash === 'h-pdf')).toMatchObject({ lastReadBookHash: 'h-epub', fraction: 0.4 });

  savedConfigs.length = 0;
  await switchToSourcePdf('h-epub');
  expect(opened).toEqual(['h-epub', 'pdf-1']);
  expect(savedConfigs.map((c) => [c.hash, c.config.location])).toEqual([
    ['h-epub', 'epubcfi(/6/4!/4/2:0)'],
    ['h-pdf', undefined],
  ]);
});
