// Small books for the reader's browser tests, and storing them on the guest's
// shelf as the local book service does.
import { createHash } from 'node:crypto';
import { epubArchive, navList, opf, xhtml } from '../../../tools/fixtures/epub/package.ts';
import type { AppPage } from '../support/app-page.ts';

const filler = (chapter: number, paragraph: number) =>
  `Chapter ${chapter} paragraph ${paragraph}: ` + 'The quick brown fox jumps over the lazy dog near the quiet river bank. '.repeat(6);

/** Three chapters of many pages; the first has a footnote reference. */
export function pagedBook(): Uint8Array {
  const chapters = [1, 2, 3].map((n) => {
    const paragraphs = Array.from({ length: 40 }, (_, i) => `<p id="c${n}p${i}">${filler(n, i)}</p>`).join('\n');
    const note =
      n === 1
        ? '<p>See the note<a id="ref1" epub:type="noteref" href="#fn1">1</a>.</p>\n<aside id="fn1" epub:type="footnote"><p>The note says hello.</p></aside>\n'
        : '';
    return { name: `OEBPS/c${n}.xhtml`, data: xhtml(`Chapter ${n}`, `<h1>Chapter ${n}</h1>\n${note}${paragraphs}`) };
  });
  const items = [
    { id: 'nav', href: 'nav.xhtml', type: 'application/xhtml+xml', properties: 'nav' },
    ...[1, 2, 3].map((n) => ({ id: `c${n}`, href: `c${n}.xhtml`, type: 'application/xhtml+xml' })),
  ];
  const metadata = `    <dc:identifier id="bookid">urn:uuid:7e1f0000-0000-4000-8000-00000000a001</dc:identifier>
    <dc:title>Paged Book</dc:title>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>`;
  const nav = navList([1, 2, 3].map((n) => ({ label: `Chapter ${n}`, href: `c${n}.xhtml` })));
  return epubArchive([
    ...chapters,
    { name: 'OEBPS/nav.xhtml', data: xhtml('Contents', `<nav epub:type="toc">\n${nav}\n</nav>`) },
    { name: 'OEBPS/content.opf', data: opf({ version: '3.0', metadata, items, spine: items.slice(1).map((i) => ({ idref: i.id })) }) },
  ]);
}

/** Three sentences of quoted speech: a novel to multi-role reading, read aloud in seconds. */
export const SHORT_NOVEL_SENTENCES = ['"Alpha comes first," said Ann.', '"Bravo follows it," said Ben.', '"Charlie ends the book," said Cy.'];

export function shortNovel(): Uint8Array {
  const items = [
    { id: 'nav', href: 'nav.xhtml', type: 'application/xhtml+xml', properties: 'nav' },
    { id: 'c1', href: 'c1.xhtml', type: 'application/xhtml+xml' },
  ];
  const metadata = `    <dc:identifier id="bookid">urn:uuid:7e1f0000-0000-4000-8000-00000000c001</dc:identifier>
    <dc:title>Short Book</dc:title>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>`;
  return epubArchive([
    { name: 'OEBPS/c1.xhtml', data: xhtml('Short', `<p>${SHORT_NOVEL_SENTENCES.slice(0, 2).join(' ')}</p>\n<p>${SHORT_NOVEL_SENTENCES[2]}</p>`) },
    { name: 'OEBPS/nav.xhtml', data: xhtml('Contents', `<nav epub:type="toc">\n${navList([{ label: 'Short', href: 'c1.xhtml' }])}\n</nav>`) },
    { name: 'OEBPS/content.opf', data: opf({ version: '3.0', metadata, items, spine: [{ idref: 'c1' }] }) },
  ]);
}

export const FRENCH_PARAGRAPH = 'Le vieil homme marchait lentement dans la rue sous la pluie froide du matin, et personne ne le regardait.';

/** A French EPUB (or one in `language`) of one chapter holding `body`; `id` ends its identifier. */
export function frenchEpub(body: string, id: string, language = 'fr'): Uint8Array {
  const items = [{ id: 'c1', href: 'c1.xhtml', type: 'application/xhtml+xml' }];
  const metadata = `    <dc:identifier id="bookid">urn:uuid:7e1f0000-0000-4000-8000-00000000${id}</dc:identifier>
    <dc:title>Livre</dc:title>
    <dc:language>${language}</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>`;
  return epubArchive([
    { name: 'OEBPS/c1.xhtml', data: xhtml('Un', `<h1>Un</h1>\n${body}`) },
    { name: 'OEBPS/content.opf', data: opf({ version: '3.0', metadata, items, spine: [{ idref: 'c1' }] }) },
  ]);
}

/** One French chapter of twelve paragraphs. */
export const frenchBook = () =>
  frenchEpub(Array.from({ length: 12 }, (_, i) => `<p id="p${i}">${FRENCH_PARAGRAPH}</p>`).join('\n'), 'b001');

export interface StoredBook {
  hash: string;
  title: string;
  format: string;
  bookId?: string;
}

export const md5 = (bytes: Uint8Array) => createHash('md5').update(bytes).digest('hex');

/** Puts a book and its file into a profile database of the open page. */
export async function storeBook(app: AppPage, book: StoredBook, bytes: Uint8Array, database = 'AppFileSystem'): Promise<void> {
  const extension = book.format.toLowerCase();
  await app.page.waitForFunction(async (db) => (await indexedDB.databases()).some((d) => d.name === db), database, { timeout: 15_000 });
  await app.page.evaluate(
    ([db, value, base64, ext]) =>
      new Promise<void>((resolve, reject) => {
        const request = indexedDB.open(db);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const tx = request.result.transaction(['books', 'files'], 'readwrite');
          const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
          const id = value.bookId ? `book:${value.bookId}` : `book:${value.hash}`;
          tx.objectStore('books').put({ id, value: { ...value, createdAt: 1 }, dirty: {}, deleted: false });
          tx.objectStore('files').put({ path: `Quillo/Books/${value.hash}/${value.title}.${ext}`, content: new Blob([bytes]) });
          tx.oncomplete = () => {
            request.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [database, book, Buffer.from(bytes).toString('base64'), extension] as const,
  );
}
