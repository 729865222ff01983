// Where the chapters of a plain-text book begin.
import { escapeXml, paragraphsOf } from './markup.ts';

export interface BookInfo {
  bookTitle: string;
  author: string;
  language: string;
  identifier: string;
}

export interface TxtChapter {
  title: string;
  content: string;
  text: string;
  isVolume: boolean;
  charOffset: number;
}

export interface ExtractOptions {
  linesBetweenSegments: number;
  fallbackParagraphsPerChapter: number;
}

const MAX_PART = 100_000;
const PIECE = 1000;

const ZH_NUMERAL = '零〇一二三四五六七八九十';
const ZH_NUMBER = '零〇一二三四五六七八九十百千万';
const TAIL24 = '[^\\n-]{0,24}';

// Each pattern captures the heading alone, so a split alternates text and headings.
const ZH_PATTERNS = [
  new RegExp(
    `^\\s*(第[${ZH_NUMERAL}\\d][${ZH_NUMBER}\\d]*[章卷节回讲篇封本册部话][：:、 　()（）\\d]*${TAIL24}(?!\\S)` +
      `|(?:楔子|前言|简介|引言|序言|序章|总论|概论|后记)(?:[：: 　]${TAIL24})?(?!\\S))`,
    'gm',
  ),
  new RegExp(`^\\s*([一二三四五六七八九十][${ZH_NUMBER}]?[：:、 　]${TAIL24}$|\\d+[^\\n]{0,16}$)`, 'gm'),
];

// The number must end at a word's end, so "Acting" or "Partial" is no heading.
const MARKS = ':.\\-–—';
const HEADING_TAIL = `(?:[${MARKS}]?[^\\S\\n]*[^\\n]{0,50})?`;
const OTHER_PATTERNS = [
  new RegExp(
    `^[^\\S\\n]*((?:Chapter|Part|Section|Book|Volume|Act)[^\\S\\n]*(?:\\d+|[IVXLCDM]+|\\.\\d{1,4})(?=[\\s${MARKS}]|$)${HEADING_TAIL}` +
      `|(?:Prologue|Epilogue|Introduction|Foreword|Preface|Afterword)${HEADING_TAIL})(?=\\s|$)`,
    'gim',
  ),
];

export const headingPatternsFor = (language: string) => (language === 'zh' ? ZH_PATTERNS : OTHER_PATTERNS);

function isVolumeHeading(heading: string, language: string): boolean {
  return language === 'zh'
    ? new RegExp(`第[${ZH_NUMBER}\\d]+[卷本册部]`).test(heading)
    : /\b(?:part|volume|book)\b/i.test(heading);
}

/** Cuts a text into pieces of `size` characters, never inside a surrogate pair. */
export function chunkByUnits(text: string, size = PIECE): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(at + size, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end++;
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}

interface Part {
  text: string;
  at: number;
}

interface Split {
  lead: Part;
  headings: { heading: Part; body: Part }[];
}

function splitAtHeadings(segment: string, pattern: RegExp): Split | null {
  const headings: Split['headings'] = [];
  let leadEnd = segment.length;
  for (const match of segment.matchAll(pattern)) {
    const heading = match[1] ?? '';
    const headingAt = match.index + match[0].length - heading.length;
    const last = headings.at(-1);
    if (last) last.body.text = segment.slice(last.body.at, match.index);
    else leadEnd = match.index;
    headings.push({ heading: { text: heading, at: headingAt }, body: { text: '', at: match.index + match[0].length } });
  }
  const last = headings.at(-1);
  if (!last) return null;
  last.body.text = segment.slice(last.body.at);
  const lead = { text: segment.slice(0, leadEnd), at: 0 };
  const parts = [lead, ...headings.flatMap((h) => [h.heading, h.body])];
  const usable = parts.filter((p) => p.text.trim() !== '').length > 1 && parts.every((p) => p.text.length <= MAX_PART);
  return usable ? { lead, headings } : null;
}

function leadTitle(lead: string): string {
  const firstLine = lead.split(/\r?\n/, 1)[0]!.trim();
  if (firstLine.length <= 16) return firstLine;
  const word = /^[^\s\p{P}]*/u.exec(firstLine)![0];
  return word || firstLine.slice(0, 16);
}

const leadingBlanks = (text: string) => text.length - text.trimStart().length;

function chaptersOfSplit(split: Split, start: number, language: string): TxtChapter[] {
  const chapters: TxtChapter[] = [];
  const lead = split.lead.text.trim();
  if (lead) {
    const title = escapeXml(leadTitle(lead));
    chapters.push({ title, content: `<h3></h3><p>${paragraphsOf(lead)}</p>`, text: lead, isVolume: false, charOffset: start });
  }
  for (const { heading, body } of split.headings) {
    const title = escapeXml(heading.text.trim());
    const isVolume = isVolumeHeading(heading.text, language);
    const text = body.text.trim();
    const tag = isVolume ? 'h1' : 'h2';
    const charOffset = start + (text ? body.at + leadingBlanks(body.text) : heading.at + leadingBlanks(heading.text));
    chapters.push({ title, content: `<${tag}>${title}</${tag}><p>${paragraphsOf(text)}</p>`, text, isVolume, charOffset });
  }
  return chapters;
}

function fallbackChapters(segment: string, start: number, perChapter: number, before: number): TxtChapter[] {
  let lines = segment.split(/[\r\n]+/);
  if (lines.length === 1) lines = chunkByUnits(segment);
  const chapters: TxtChapter[] = [];
  for (let i = 0; i < lines.length; i += perChapter) {
    const text = lines.slice(i, i + perChapter).join('\n');
    const previous = chapters.at(-1);
    const title = String(before + chapters.length + 1);
    chapters.push({
      title,
      content: `<h2>${title}</h2><p>${paragraphsOf(text)}</p>`,
      text,
      isVolume: false,
      charOffset: previous ? previous.charOffset + previous.text.length : start,
    });
  }
  return chapters;
}

export function extractChapters(text: string, info: Pick<BookInfo, 'language'>, options: ExtractOptions): TxtChapter[] {
  const separator = new RegExp(`(?:\\r?\\n){${options.linesBetweenSegments},}|-{8,}\\r?\\n`);
  const patterns = headingPatternsFor(info.language);
  const chapters: TxtChapter[] = [];
  let searchFrom = 0;
  for (const raw of text.split(separator)) {
    const found = text.indexOf(raw, searchFrom);
    const position = found < 0 ? searchFrom : found;
    searchFrom = position + raw.length;
    const segment = raw.replace(/<!--[\s\S]*?-->/g, '').trim();
    if (!segment) continue;
    const inside = raw.indexOf(segment);
    const start = position + (inside < 0 ? leadingBlanks(raw) : inside);
    let split: Split | null = null;
    for (const pattern of patterns) if ((split = splitAtHeadings(segment, pattern))) break;
    // Appended one by one: a spread of a hundred thousand headings overflows the stack.
    const made = split
      ? chaptersOfSplit(split, start, info.language)
      : options.fallbackParagraphsPerChapter > 0
        ? fallbackChapters(segment, start, options.fallbackParagraphsPerChapter, chapters.length)
        : [];
    for (const chapter of made) chapters.push(chapter);
  }
  return chapters;
}
