// Paragraphs that run from one page into the next: validation, mapping of
// their block paths onto the speech-rule list, and the joined text.
import { BLOCK_LISTS, type BlockPath, type ParagraphPage, type PdfParagraphContinuation } from './types.ts';
import { blocksOf, blockText, PAGE_TERMINATOR, speechBlocks, type PageTextRecord } from './page-text.ts';

export function continuationKey(c: PdfParagraphContinuation): string {
  return `${c.fromPageIndex}:${c.fromPath.join('/')}`;
}

function validPath(value: unknown): value is BlockPath {
  return (
    Array.isArray(value) &&
    value.length >= 2 &&
    BLOCK_LISTS.includes(value[0]) &&
    Number.isInteger(value[1]) &&
    (value[1] as number) >= 0
  );
}

export function validContinuation(value: unknown): PdfParagraphContinuation | null {
  if (!value || typeof value !== 'object') return null;
  const c = value as Record<string, unknown>;
  if (!Number.isInteger(c.fromPageIndex) || (c.fromPageIndex as number) < 0) return null;
  if (c.toPageIndex !== (c.fromPageIndex as number) + 1) return null;
  if (!validPath(c.fromPath) || !validPath(c.toPath)) return null;
  return {
    fromPageIndex: c.fromPageIndex as number,
    toPageIndex: c.toPageIndex as number,
    fromPath: [c.fromPath[0], c.fromPath[1]],
    toPath: [c.toPath[0], c.toPath[1]],
  };
}

/** The speech-rule block index a path names, or -1. */
export function mapPath(page: ParagraphPage, path: BlockPath): number {
  const block = blocksOf(page, path[0])[path[1]];
  if (!block) return -1;
  const speech = speechBlocks(page);
  const same = speech.blocks.indexOf(block);
  if (same >= 0) return same;
  if (block.index !== undefined && block.index !== null) {
    const byIndex = speech.blocks.findIndex((b) => b.index === block.index);
    if (byIndex >= 0) return byIndex;
  }
  const content = typeof block.content === 'string' ? block.content : blockText(block);
  if (!content) return -1;
  return speech.blocks.findIndex((b) => (typeof b.content === 'string' ? b.content : blockText(b)) === content);
}

export interface CrossPageJoin {
  text: string;
  /** Where page p's part ends and page p + 1's part begins. */
  boundary: number;
}

/** Page p's text without its terminator and page p + 1's first paragraph. */
export function joinPages(first: PageTextRecord, second: PageTextRecord): CrossPageJoin | null {
  const head = second.paragraphs[0];
  if (!first.text || !head) return null;
  const part = first.text.slice(0, first.text.length - PAGE_TERMINATOR.length);
  return { text: part + second.text.slice(0, head.end), boundary: part.length };
}
