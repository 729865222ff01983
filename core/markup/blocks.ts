// Markdown cut into top-level blocks that render alone exactly as they do
// together, so a growing text re-renders only its last block.
//
// The renderer's own block parser finds the blocks. A cut is kept for good
// only before a line that follows a blank line and is complete or begins
// with a letter: by then the parser has closed the block before it (an open
// fence or HTML block would have swallowed the blank line), and nothing
// written later reopens it (a half-written "2" could still become "2." and
// go on a list).
// Reference definitions reach across blocks, so a text that may hold one is
// never cut; and the rebuild parses each block's HTML on its own, so no cut
// follows raw HTML (an open tag there would reach into the blocks after it).
// Citation spans are whole and closed, and do not count.
import { answerMarkdown } from './markdown.ts';

/** Line breaks and NUL as the renderer reads them. */
export function normalizeMarkdown(source: string): string {
  return /[\r\0]/.test(source) ? source.replace(/\r\n?/g, '\n').replace(/\0/g, '\uFFFD') : source;
}

const BLANK = /^[ \t]*$/;
const LETTER = /^\p{L}/u;

/** Offsets in `text` where a settled block begins. */
function settledCuts(text: string): number[] {
  const lines = [0];
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) lines.push(i + 1);
  const lineText = (n: number) => text.slice(lines[n], n + 1 < lines.length ? lines[n + 1]! - 1 : text.length);
  const tokens: Array<{ level: number; nesting: number; map: [number, number] | null }> = [];
  const md = answerMarkdown();
  md.block.parse(text, md, {}, tokens);
  const cuts: number[] = [];
  for (const token of tokens) {
    if (token.level !== 0 || token.nesting === -1 || !token.map) continue;
    const line = token.map[0];
    if (line === 0 || !BLANK.test(lineText(line - 1))) continue;
    if (line + 1 >= lines.length && !LETTER.test(lineText(line))) continue;
    cuts.push(lines[line]!);
  }
  return cuts;
}

const hasReferenceDefinition = (text: string) => text.includes(']:');

const TAG_OR_CITATION = /<span data-source="source-[A-Za-z0-9]{4}" class="source-index">\d+<\/span>|<[A-Za-z!?/]/g;

/** The offset of the first raw HTML tag at or after `from`, else Infinity. */
function firstRawTag(text: string, from: number): number {
  TAG_OR_CITATION.lastIndex = from;
  for (let m = TAG_OR_CITATION.exec(text); m; m = TAG_OR_CITATION.exec(text)) {
    if (!m[0].startsWith('<span data-source=')) return m.index;
  }
  return Infinity;
}

/** The blocks of `source` (normalised); joined they give it back. */
export function splitMarkdownBlocks(source: string): string[] {
  return new MarkdownBlockSplitter().split(source);
}

/**
 * Splits a text that grows: the settled blocks are kept and only the text
 * after the last settled cut is parsed again.
 */
export class MarkdownBlockSplitter {
  private text = '';
  private cuts: number[] = [];
  // The settled blocks as strings, kept so a renderer sees the same ones again.
  private settled: string[] = [];

  split(source: string): string[] {
    const text = normalizeMarkdown(source);
    if (hasReferenceDefinition(text)) {
      this.text = '';
      this.cuts = [];
      this.settled = [];
      return [text];
    }
    const last = this.cuts.at(-1) ?? 0;
    // Another text, or one that changed before the last cut: start over.
    if (!text.startsWith(this.text.slice(0, last))) {
      this.cuts = [];
      this.settled = [];
    }
    const from = this.cuts.at(-1) ?? 0;
    // The text before `from` holds no raw tag: its cuts were kept. No cut
    // follows the first tag, so the text past its line is not parsed (past
    // its line's start while that line is still open): cuts of a text that
    // ends at a line's end hold for all it may grow into.
    const tagAt = firstRawTag(text, from);
    let end = text.length;
    if (tagAt !== Infinity) {
      const lineEnd = text.indexOf('\n', tagAt);
      end = lineEnd >= 0 ? lineEnd + 1 : Math.max(from, text.lastIndexOf('\n', tagAt) + 1);
    }
    for (const cut of settledCuts(text.slice(from, end))) {
      if (from + cut > tagAt) break;
      this.settled.push(text.slice(this.cuts.at(-1) ?? 0, from + cut));
      this.cuts.push(from + cut);
    }
    this.text = text;
    return [...this.settled, text.slice(this.cuts.at(-1) ?? 0)];
  }
}
