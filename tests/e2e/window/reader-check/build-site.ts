// Builds the reader check's site for the real-window tests of translation,
// the assistant and a PDF's conversion: the built front end as it ships,
// with one classic script put before its own, the page driver (driver.js,
// last written, is what the build waits for), and the books the tests open.
// Only the test program embeds it.
// Usage: tsx build-site.ts DIST OUT BOOKS
import { copyFileSync, cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { epubArchive, opf, xhtml } from '../../../../tools/fixtures/epub/package.ts';
import { fixtureBytes } from '../../../../tools/fixtures/index.ts';
import { pagedBook } from '../../reader/books.ts';

const [dist, out, books] = process.argv.slice(2);
if (!dist || !out || !books) {
  process.stderr.write('usage: tsx build-site.ts DIST OUT BOOKS\n');
  process.exit(2);
}
const here = fileURLToPath(new URL('.', import.meta.url));

// A French book: an English reader's translation starts without a choice.
// The first paragraph's words appear nowhere else, so requests for it can be counted.
const FIRST_PARAGRAPH = 'Le gardien du phare monte chaque soir les marches de pierre.';
const filler = 'Le vieil homme marchait lentement dans la rue sous la pluie froide du matin.';
function frenchBook(): Uint8Array {
  const body = [`<p id="p0">${FIRST_PARAGRAPH}</p>`, ...Array.from({ length: 12 }, (_, i) => `<p id="p${i + 1}">${filler}</p>`)].join('\n');
  const metadata = `    <dc:identifier id="bookid">urn:uuid:7e1f0000-0000-4000-8000-00000000d001</dc:identifier>
    <dc:title>Le Phare</dc:title>
    <dc:language>fr</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>`;
  return epubArchive([
    { name: 'OEBPS/c1.xhtml', data: xhtml('Un', `<h1>Un</h1>\n${body}`) },
    { name: 'OEBPS/content.opf', data: opf({ version: '3.0', metadata, items: [{ id: 'c1', href: 'c1.xhtml', type: 'application/xhtml+xml' }], spine: [{ idref: 'c1' }] }) },
  ]);
}

mkdirSync(books, { recursive: true });
writeFileSync(join(books, 'french.epub'), frenchBook());
writeFileSync(join(books, 'paged.epub'), pagedBook());
// A PDF to convert; the service's converted file is the paged book.
writeFileSync(join(books, 'text.pdf'), await fixtureBytes('text.pdf'));

rmSync(out, { recursive: true, force: true });
cpSync(dist, out, { recursive: true });
const index = join(out, 'index.html');
const html = readFileSync(index, 'utf8');
const at = html.indexOf('<script');
if (at < 0) throw new Error(`no script in ${index}`);
writeFileSync(index, `${html.slice(0, at)}<script src="/window-check/driver.js"></script>\n    ${html.slice(at)}`);
mkdirSync(join(out, 'window-check'), { recursive: true });
copyFileSync(join(here, 'driver.js'), join(out, 'window-check', 'driver.js'));
