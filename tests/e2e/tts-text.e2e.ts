// The read-aloud text in Chromium: the speech feature loads when a book opens
// and identifies the book's language from its text.
import { describe, expect, test } from 'vitest';
import { useAppSuite } from './support/app-suite.ts';
import { md5, pagedBook, storeBook } from './reader/books.ts';

const book = pagedBook();
const hash = md5(book);

describe('read-aloud text', () => {
  const suite = useAppSuite({ fakeService: true });

  test('an opened English book is identified as English from its text (its metadata settling a close call)', async () => {
    const app = await suite.start('/library');
    const lines: string[] = [];
    app.page.on('console', (message) => lines.push(message.text()));
    await app.page.getByTestId('route-library').waitFor();
    await storeBook(app, { hash, title: 'Paged Book', format: 'EPUB', bookId: 'b-paged' }, book);
    await app.page.evaluate((href) => {
      history.pushState(null, '', href);
      dispatchEvent(new PopStateEvent('popstate'));
    }, `/reader?ids=${hash}`);
    await expect.poll(() => lines.find((line) => line.startsWith('[TTS] book language'))).toMatch(/^\[TTS\] book language en from content-/);
  });
});
