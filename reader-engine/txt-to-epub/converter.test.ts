import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { md5 } from 'js-md5';
import { partialFileDigest } from './digest.ts';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { seededRandom } from '../../tools/fixtures/random.ts';
import { extractChapters } from './chapters.ts';
import { decodeText } from './encoding.ts';
import { buildTxtChapterMap, TxtToEpubConverter } from './index.ts';
import { encodeGBK, encodeUTF16LE, entriesOf } from './test-support.ts';

// The character-set detector's answer can be forced for one test.
const detector = vi.hoisted(() => ({ forced: undefined as string | undefined }));
vi.mock('jschardet', async (original) => {
  const real = ((await original()) as { default: { detect(s: string): { encoding: string } } }).default;
  return { default: { detect: (s: string) => (detector.forced ? { encoding: detector.forced } : real.detect(s)) } };
});

const convert = (data: BlobPart, name = 'book.txt', options: { language?: string; author?: string } = {}) =>
  new TxtToEpubConverter().convert({ file: new File([data], name), ...options });

const titlesOf = (ncx: string) => [...ncx.matchAll(/<text>([^<]*)<\/text>/g)].map((m) => m[1]).slice(2);

const zh = '夜深了，灯塔的光照着港口。守灯人在本子上写下今天的天气，然后走上山去。海很宽，风很大，船都回来了。';
const en = (n: number) => `It was a quiet evening at the harbour and the lamps were lit one by one along the wall ${n}.`;

// Decodes and converts whole books: seconds on a busy machine.
describe('TxtToEpubConverter', { timeout: 30_000 }, () => {
  it.each([
    ['Chinese headings in one segment', `第一章 开始\n${zh}\n\n\n第二章 继续\n${zh}`, {}, ['第一章 开始', '第二章 继续']],
    ['leading text before the first heading', `守灯人的故事：${zh}\n第一章 开始\n${zh}\n第二章 继续\n${zh}`, {}, ['守灯人的故事', '第一章 开始', '第二章 继续']],
    ['an ampersand in a heading', `Chapter 1 Salt & Pepper\n${en(1)}\nChapter 2\n${en(2)}`, {}, ['Chapter 1 Salt &amp; Pepper', 'Chapter 2']],
    ['250 lines without headings', Array.from({ length: 250 }, (_, i) => `line ${i}`).join('\n'), {}, ['1', '2', '3']],
    ['one short line', 'Hello there.', {}, ['1']],
    [
      'line openings that are no headings',
      ['Chapter 1', en(1), 'Acting on it, she left.', 'Partial light.', 'Booking a room.', 'Bookcase doors.', 'Chapter 2', en(2)].join('\n'),
      {},
      ['Chapter 1', 'Chapter 2'],
    ],
  ])('splits %s', async (_, text, options, titles) => {
    const result = await convert(text, 'book.txt', options);
    const entries = await entriesOf(result.file);
    expect(titlesOf(entries['toc.ncx']!)).toEqual(titles);
    expect(result.chapterCount).toBe(titles.length);
  });

  it('writes an escaped heading escaped in the title and in the body', async () => {
    const entries = await entriesOf((await convert(`Chapter 1 Salt & Pepper\n${en(1)}\nChapter 2\n${en(2)}`)).file);
    expect(entries['OEBPS/chapter1.xhtml']).toContain('<title>Chapter 1 Salt &amp; Pepper</title>');
    expect(entries['OEBPS/chapter1.xhtml']).toContain('<body><h2>Chapter 1 Salt &amp; Pepper</h2><p>');
  });

  it('cuts headingless text into chapters of 100 lines', async () => {
    const lines = Array.from({ length: 250 }, (_, i) => `line ${i}`);
    const chapters = extractChapters(lines.join('\n'), { language: 'en' }, { linesBetweenSegments: 8, fallbackParagraphsPerChapter: 100 });
    expect(chapters.map((c) => c.text.split('\n').length)).toEqual([100, 100, 50]);
    expect(chapters.map((c) => c.charOffset)).toEqual([0, chapters[0]!.text.length, chapters[0]!.text.length + chapters[1]!.text.length]);
    const oneLine = extractChapters('x'.repeat(2500), { language: 'en' }, { linesBetweenSegments: 8, fallbackParagraphsPerChapter: 2 });
    expect(oneLine.map((c) => [c.title, c.text.length])).toEqual([['1', 2001], ['2', 500]]);
  });

  it('nests the chapters of a volume in the NCX', async () => {
    const text = ['Volume 1', 'Chapter 1', en(1), 'Chapter 2', en(2), 'Volume 2', 'Chapter 3', en(3)].join('\n');
    const ncx = (await entriesOf((await convert(text)).file))['toc.ncx']!;
    const shape = ncx
      .replace(/<navLabel>.*?<\/navLabel><content[^>]*\/>/g, '')
      .replace(/ playOrder="\d+"/g, '')
      .match(/<navMap>([\s\S]*)<\/navMap>/)![1]!
      .replace(/\s+/g, '');
    expect(shape).toBe(
      '<navPointid="navPoint-chapter1"><navPointid="navPoint-chapter2"></navPoint><navPointid="navPoint-chapter3"></navPoint></navPoint>' +
        '<navPointid="navPoint-chapter4"><navPointid="navPoint-chapter5"></navPoint></navPoint>',
    );
  });

  it('takes the title from 《》 and names the output after it', async () => {
    const result = await convert(`作者：张三\n第一章\n${zh}\n第二章\n${zh}`, '/books/《长夜》全本.v2.txt');
    expect([result.bookTitle, result.file.name, result.language]).toEqual(['长夜', '长夜.epub', 'zh']);
    expect((await entriesOf(result.file))['content.opf']).toContain('<dc:creator>张三</dc:creator>');
    expect((await convert(en(1), 'plain.name.txt')).bookTitle).toBe('plain');
  });

  it.each([
    ['GBK', () => encodeGBK(`第一章 港口\n${zh}\n第二章 山上\n${zh}`), undefined],
    ['GBK reported as iso-8859-5', () => encodeGBK(`第一章 港口\n${zh}\n第二章 山上\n${zh}`), 'iso-8859-5'],
    ['UTF-16LE with its mark', () => encodeUTF16LE(`第一章 港口\n${zh}\n第二章 山上\n${zh}`), undefined],
  ])('decodes %s', async (_, bytes, forced) => {
    detector.forced = forced;
    try {
      const result = await convert(bytes() as BlobPart);
      expect(titlesOf((await entriesOf(result.file))['toc.ncx']!)).toEqual(['第一章 港口', '第二章 山上']);
    } finally {
      detector.forced = undefined;
    }
  });

  it('fails on an encoding the decoder does not know, and on a text without chapters', async () => {
    detector.forced = 'x-no-such-set';
    try {
      await expect(convert(new Uint8Array([0xc3, 0x28, 0x41]))).rejects.toThrow(new Error('Unreadable text encoding'));
    } finally {
      detector.forced = undefined;
    }
    await expect(convert(' \n\n \r\n')).rejects.toThrow('No chapters detected.');
  });

  it('gives an EPUB, no chapters or an unreadable encoding for random bytes', async () => {
    const next = seededRandom(23);
    for (let run = 0; run < 20; run++) {
      const bytes = Uint8Array.from({ length: 1 + Math.floor(next() * 4000) }, () => Math.floor(next() * 256));
      const outcome = await convert(bytes).then(
        (r) => r.file.type,
        (e: Error) => (['No chapters detected.', 'Unreadable text encoding'].includes(e.message) ? 'refused' : e),
      );
      expect(['application/epub+zip', 'refused']).toContain(outcome);
    }
  });

  it('reads the language of each chapter from its own text', async () => {
    const text = [`Chapter 1`, en(1), en(2), en(3), 'Chapter 2', zh, zh].join('\n');
    const entries = await entriesOf((await convert(text, 'b.txt', { language: 'en' })).file);
    expect(entries['OEBPS/chapter1.xhtml']).toContain('lang="en" xml:lang="en"');
    expect(entries['OEBPS/chapter2.xhtml']).toContain('lang="zh" xml:lang="zh"');
  });

  it.each([
    ['Chinese too short to identify is Chinese', '你好，世界。', 'zh'],
    ['a short note with kana stays at the default', '日本へ行く。', 'en'],
    ['a few Latin words stay at the default', 'Hi 你好 there', 'en'],
  ])('%s', async (_name, text, language) => {
    const result = await convert(text, 'note.txt');
    expect(result.language).toBe(language);
    expect((await entriesOf(result.file))['OEBPS/chapter1.xhtml']).toContain(`lang="${language}" xml:lang="${language}"`);
  });
});

describe('the EPUB archive', () => {
  const text = ['Chapter 1', en(1), 'Chapter 2', en(2)].join('\n');

  it('stores mimetype first and uncompressed, then the rest in order', async () => {
    const result = await convert(text, 'a.txt');
    const bytes = new Uint8Array(await result.file.arrayBuffer());
    const view = new DataView(bytes.buffer);
    expect(view.getUint32(0, true)).toBe(0x04034b50);
    expect(view.getUint16(8, true)).toBe(0);
    // Dated at the epoch, which zip dates hold as their first day.
    expect([view.getUint16(10, true), view.getUint16(12, true)]).toEqual([0, 0x21]);
    const nameLength = view.getUint16(26, true);
    const extra = view.getUint16(28, true);
    const decoded = new TextDecoder().decode(bytes.subarray(30, 30 + nameLength + extra + 20));
    expect(decoded).toBe('mimetypeapplication/epub+zip');
    expect(Object.keys(await entriesOf(result.file))).toEqual([
      'mimetype',
      'META-INF/container.xml',
      'toc.ncx',
      'style.css',
      'OEBPS/chapter1.xhtml',
      'OEBPS/chapter2.xhtml',
      'content.opf',
    ]);
    const dir = mkdtempSync(join(tmpdir(), 'epub-'));
    try {
      writeFileSync(join(dir, 'a.epub'), bytes);
      const listing = execFileSync('unzip', ['-v', join(dir, 'a.epub')], { encoding: 'utf8' });
      const rows = listing.split('\n').filter((line) => /\s\S+$/.test(line) && /Stored|Defl/.test(line));
      expect(rows[0]).toMatch(/^\s*20\s+Stored\s+20\s+0%.*\smimetype$/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it('digests only the pieces of the file at growing offsets', async () => {
    const bytes = Uint8Array.from({ length: 2_000 }, (_, i) => i % 251);
    const file = new Blob([bytes]);
    const slice = vi.spyOn(file, 'slice');
    expect(await partialFileDigest(file)).toBe(md5(bytes));
    expect(slice.mock.calls).toEqual([
      [0, 1_024],
      [1_024, 2_000],
    ]);
    const big = new Uint8Array(20_000).fill(7);
    const pieces = [...big.subarray(0, 1_024), ...big.subarray(1_024, 2_048), ...big.subarray(4_096, 5_120), ...big.subarray(16_384, 17_408)];
    expect(await partialFileDigest(new Blob([big]))).toBe(md5(Uint8Array.from(pieces)));
  });

  it('carries the sampled digest as identifier and uid, and the same bytes each time', async () => {
    const file = new File([text], 'a.txt');
    const digest = await partialFileDigest(file);
    const first = await new TxtToEpubConverter().convert({ file });
    const entries = await entriesOf(first.file);
    expect(entries['toc.ncx']).toContain(`<meta name="dtb:uid" content="${digest}"/>`);
    expect(entries['content.opf']).toContain(`<dc:identifier id="book-id">${digest}</dc:identifier>`);
    const second = await new TxtToEpubConverter().convert({ file });
    expect(new Uint8Array(await second.file.arrayBuffer())).toEqual(new Uint8Array(await first.file.arrayBuffer()));
  });
});

describe('chapter offsets', () => {
  it.each(['chapters.txt', 'crlf.txt', 'gbk.txt'])('of %s point at each chapter text', async (name) => {
    const text = decodeText(await fixtureBytes(name));
    const language = name === 'gbk.txt' ? 'zh' : 'en';
    for (const chapter of extractChapters(text, { language }, { linesBetweenSegments: 8, fallbackParagraphsPerChapter: 100 })) {
      expect(text.slice(chapter.charOffset, chapter.charOffset + chapter.text.length).replace(/\r/g, '')).toBe(chapter.text.replace(/\r/g, ''));
    }
  });

  it.each(['chapters.txt', 'crlf.txt', 'gbk.txt', 'no-headings.txt'])('rebuilt for %s equal the converter map', async (name) => {
    const bytes = await fixtureBytes(name);
    const result = await convert(bytes as BlobPart, name);
    expect(buildTxtChapterMap(decodeText(bytes), result.language)).toEqual(result.chapterCharMap);
  });

  it('rebuilt without the keep-all rule for a short book', async () => {
    expect((await convert('Hello there.')).chapterCharMap).toEqual([{ chapterIndex: 0, charOffset: 0, length: 12 }]);
    expect(buildTxtChapterMap('Hello there.', 'en')).toEqual([]);
  });
});
