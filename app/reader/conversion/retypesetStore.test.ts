import { expect, test, vi } from 'vitest';

vi.mock('./api.ts', () => ({
  getConversionStatus: vi.fn(async () => ({ epubStatus: 2, epubUrl: 'https://storage.test/e.epub' })),
  getConversionCapacity: vi.fn(),
  requestConversion: vi.fn(),
}));

const { useBookDataStore } = await import('../store/bookData.ts');
const { useRetypesetStore } = await import('./retypesetStore.ts');

test('the completion dialog is asked once: answering "Later" keeps it from coming back', async () => {
  const book = { hash: 'ht', bookId: 't1', format: 'TXT', sourceFileType: 'txt', title: 'Notes' };
  useBookDataStore.setState({ booksData: { k: { book, config: { updatedAt: 1 } } as never } });
  const store = useRetypesetStore.getState();
  store.attach('k');
  await vi.waitFor(() => expect(useRetypesetStore.getState().completionFor).toBe('k'));
  expect(useRetypesetStore.getState().takeCompletion('k')).toBe(true);
  expect(useRetypesetStore.getState().takeCompletion('k')).toBe(false);
  store.detach('k');
  store.attach('k');
  await vi.waitFor(() => expect(useRetypesetStore.getState().status?.epubStatus).toBe(2));
  expect(useRetypesetStore.getState().completionFor).toBeNull();
  expect(useRetypesetStore.getState().percent).toBe(100);
  store.detach('k');
});
