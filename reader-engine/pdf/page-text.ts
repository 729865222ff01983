// The page text record: the speakable text of a paragraph page with the
// offsets of its paragraphs, sentence segments and characters.
import type { BlockListName, Box, ParagraphBlock, ParagraphPage } from './types.ts';

/** Two line breaks between blocks. */
export const BLOCK_SEPARATOR = '\n\n';
/** Closes the text of a page so that speech pauses at the page end. */
export const PAGE_TERMINATOR = '. \n\n\n';

export interface PageParagraph {
  blockIndex: number;
  start: number;
  end: number;
  isHeading: boolean;
}

export interface PageSegment {
  blockIndex: number;
  segmentIndex: number;
  start: number;
  end: number;
}

export interface PageCharacter {
  text: string;
  bbox: Box;
  source: unknown;
  index: number;
  blockIndex: number;
  start: number;
  end: number;
}

export interface PageTextRecord {
  text: string;
  paragraphs: PageParagraph[];
  segments: PageSegment[];
  characters: PageCharacter[];
}

export interface BlockList {
  name: BlockListName | null;
  blocks: ParagraphBlock[];
}

export function blocksOf(page: ParagraphPage, name: BlockListName): ParagraphBlock[] {
  const list = page[name];
  if (!Array.isArray(list)) return [];
  return list.map((b) => (b && typeof b === 'object' ? (b as ParagraphBlock) : {}));
}

/** The list speech, paragraph boxes and clicks follow. */
export function speechBlocks(page: ParagraphPage): BlockList {
  const para = blocksOf(page, 'para_blocks');
  const pre = blocksOf(page, 'preproc_blocks');
  const primary: BlockList = para.length ? { name: 'para_blocks', blocks: para } : { name: 'preproc_blocks', blocks: pre };
  const hasMarkdown = primary.blocks.some((b) => typeof b.markdown === 'string' && b.markdown !== '');
  if (!hasMarkdown && pre.length) return { name: 'preproc_blocks', blocks: pre };
  return primary.blocks.length ? primary : { name: null, blocks: [] };
}

/** The list segments, character boxes and word lookup follow. */
export function boxBlocks(page: ParagraphPage): BlockList {
  const pre = blocksOf(page, 'preproc_blocks');
  if (pre.length) return { name: 'preproc_blocks', blocks: pre };
  const para = blocksOf(page, 'para_blocks');
  return para.length ? { name: 'para_blocks', blocks: para } : { name: null, blocks: [] };
}

export function blockText(block: ParagraphBlock): string {
  if (typeof block.markdown === 'string') return block.markdown.trim();
  if (typeof block.content === 'string') return block.content;
  return '';
}

const HEADING_TYPES = new Set(['title', 'heading', 'section_header']);

export function isHeading(block: ParagraphBlock, text: string): boolean {
  if (typeof block.type === 'string' && HEADING_TYPES.has(block.type.toLowerCase())) return true;
  return /^#{1,6}\s+\S/.test(text);
}

export function validBox(value: unknown): Box | null {
  if (!Array.isArray(value) || value.length < 4) return null;
  const box = value.slice(0, 4);
  return box.every((n) => typeof n === 'number' && Number.isFinite(n)) ? (box as Box) : null;
}

export function buildPageText(blocks: ParagraphBlock[]): PageTextRecord {
  const paragraphs: PageParagraph[] = [];
  const segments: PageSegment[] = [];
  const characters: PageCharacter[] = [];
  const seen = new Set<string>();
  let text = '';
  blocks.forEach((block, blockIndex) => {
    const own = blockText(block);
    if (!own) return;
    if (text) text += BLOCK_SEPARATOR;
    const start = text.length;
    text += own;
    paragraphs.push({ blockIndex, start, end: text.length, isHeading: isHeading(block, own) });
    segmentSentences(own).forEach(([s, e], segmentIndex) => {
      segments.push({ blockIndex, segmentIndex, start: start + s, end: start + e });
    });
    let search = 0;
    for (const entry of Array.isArray(block.chars) ? block.chars : []) {
      if (!Array.isArray(entry) || entry.length < 5) continue;
      const [ch, ...coords] = entry as unknown[];
      const bbox = validBox(coords);
      if (typeof ch !== 'string' || !ch || !bbox) continue;
      const key = `${ch}\u0000${bbox.join(',')}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const found = own.indexOf(ch, search);
      const at = found < 0 ? search : found;
      const end = found < 0 ? at : at + ch.length;
      if (found >= 0) search = end;
      characters.push({ text: ch, bbox, source: entry[5], index: characters.length, blockIndex, start: start + at, end: start + end });
    }
  });
  if (text) text += PAGE_TERMINATOR;
  return { text, paragraphs, segments, characters };
}

/** The text length without the page terminator. */
export function readableEnd(record: PageTextRecord): number {
  return record.text ? record.text.length - PAGE_TERMINATOR.length : 0;
}

const TERMINALS = new Set(['。', '！', '!', '？', '?', '；', ';', '.', '…']);
const MIN_SEGMENT = 12;

/** Sentence segments of a block text as [start, end) pairs, short ones merged. */
export function segmentSentences(text: string): [number, number][] {
  const raw: [number, number][] = [];
  let start = 0;
  let i = 0;
  while (i < text.length) {
    if (!TERMINALS.has(text[i]!)) {
      i++;
      continue;
    }
    while (i < text.length && TERMINALS.has(text[i]!)) i++;
    while (i < text.length && /\s/.test(text[i]!)) i++;
    raw.push([start, i]);
    start = i;
  }
  if (start < text.length) raw.push([start, text.length]);

  const merged: [number, number][] = [];
  let carry: number | null = null;
  raw.forEach(([s, e], k) => {
    const from = carry ?? s;
    carry = null;
    const last = k === raw.length - 1;
    if (e - from < MIN_SEGMENT && !last) carry = from;
    else if (e - from < MIN_SEGMENT && merged.length) merged[merged.length - 1]![1] = e;
    else merged.push([from, e]);
  });
  return merged;
}

/** The paragraph holding the offset, else the next one. */
export function paragraphAt(record: PageTextRecord, offset: number): PageParagraph | undefined {
  return record.paragraphs.find((p) => p.end > offset);
}
