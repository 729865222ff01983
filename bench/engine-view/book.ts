// The large EPUB of the view benchmark, made at bench time: 2,000 sections of
// stored text (about 40 MB on disk) and 3,000 table-of-contents entries.
import { fillerText } from '../../tools/fixtures/random.ts';
import { container, navList, opf, xhtml, type Item } from '../../tools/fixtures/epub/package.ts';
import { writeZip, type ZipEntry } from '../../tools/fixtures/zip.ts';

export const SECTIONS = 2000;
export const TOC_ENTRIES = 3000;
const PARAGRAPHS = 20;
const WORDS_PER_PARAGRAPH = 170;

export function largeEPUB(): Uint8Array {
  const items: Item[] = [{ id: 'nav', href: 'nav.xhtml', type: 'application/xhtml+xml', properties: 'nav' }];
  const entries: ZipEntry[] = [{ name: 'mimetype', data: 'application/epub+zip', store: true }];
  const points: { label: string; href: string; children?: { label: string; href: string }[] }[] = [];
  // a pool of paragraphs keeps making 40 MB quick
  const paragraphs = Array.from({ length: 97 }, (_, i) => fillerText(i + 1, WORDS_PER_PARAGRAPH));
  for (let i = 1; i <= SECTIONS; i++) {
    const name = `s${String(i).padStart(4, '0')}.xhtml`;
    items.push({ id: `s${i}`, href: name, type: 'application/xhtml+xml' });
    const body = Array.from({ length: PARAGRAPHS }, (_, p) => `<p id="p${p}">${paragraphs[(i * 7 + p) % paragraphs.length]}</p>`).join('\n');
    entries.push({ name: `OEBPS/${name}`, data: xhtml(`Section ${i}`, `<h2>Section ${i}</h2>\n${body}`), store: true });
    const point: (typeof points)[number] = { label: `Section ${i}`, href: name };
    if (i <= TOC_ENTRIES - SECTIONS) point.children = [{ label: `Section ${i}, part 2`, href: `${name}#p${PARAGRAPHS / 2}` }];
    points.push(point);
  }
  const metadata = `    <dc:identifier id="bookid">urn:uuid:00000000-0000-4000-8000-000000004000</dc:identifier>
    <dc:title>Forty Megabytes</dc:title>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>`;
  entries.push({ name: 'META-INF/container.xml', data: container('OEBPS/content.opf') });
  entries.push({ name: 'OEBPS/nav.xhtml', data: xhtml('Contents', `<nav epub:type="toc">\n${navList(points)}\n</nav>`) });
  entries.push({ name: 'OEBPS/content.opf', data: opf({ version: '3.0', metadata, items, spine: items.slice(1).map((i) => ({ idref: i.id })) }) });
  return writeZip(entries);
}
