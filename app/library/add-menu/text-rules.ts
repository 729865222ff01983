// Text typed or pasted into the text dialog: the length limit in units (a
// Han character counts two), the cleaning of pasted Markdown and markup,
// and the file name taken from the first line.

export const TEXT_LIMIT_UNITS = 200_000;

const HAN = /\p{Script=Han}/u;

const unitsOf = (char: string) => (HAN.test(char) ? 2 : 1);

export function textUnits(text: string): number {
  let units = 0;
  for (const char of text) units += unitsOf(char);
  return units;
}

/** The text cut before the first code point that would pass `limit` units. */
export function cutToUnits(text: string, limit: number): { text: string; cut: boolean } {
  if (limit <= 0) return { text: '', cut: text.length > 0 };
  // At most two units a code unit: a short text cannot pass the limit.
  if (text.length * 2 <= limit) return { text, cut: false };
  let units = 0;
  let end = 0;
  for (const char of text) {
    units += unitsOf(char);
    if (units > limit) return { text: text.slice(0, end), cut: true };
    end += char.length;
  }
  return { text, cut: false };
}

/** The paste put in place of the selection, cut to what the limit leaves. */
export function insertPaste(current: string, start: number, end: number, pasted: string, limit = TEXT_LIMIT_UNITS): { text: string; caret: number; cut: boolean } {
  const before = current.slice(0, start);
  const after = current.slice(end);
  const room = limit - textUnits(before) - textUnits(after);
  const piece = cutToUnits(pasted, Math.max(0, room));
  return { text: before + piece.text + after, caret: before.length + piece.text.length, cut: piece.cut };
}

const FENCE = /^[ \t]*(?:```|~~~)/;
const HEADING = /^ {0,3}#{1,6}(?:[ \t]+|$)/;
const TRAILING_HASHES = /[ \t]+#+[ \t]*$/;
const QUOTE = /^[ \t]*(?:>[ \t]?)+/;
const LIST = /^[ \t]*(?:[-+*•◦▪‣]|\d+[.)])[ \t]+(?:\[[ xX]\][ \t]*)?/;
const TASK_ALONE = /^[ \t]*\[[ xX]\][ \t]*/;
const RULE = /^[ \t]*(?:(?:-[ \t]*){3,}|(?:\*[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const TABLE_ROW = /^[ \t]*\|.*\|[ \t]*$/;
const REFERENCE_DEFINITION = /^[ \t]{0,3}\[[^\]\n]+\]:[ \t]*\S/;
const IMAGE = /!\[([^[\]\n]*)\]\([^()\n]*\)/g;
const INLINE_LINK = /\[([^[\]\n]*)\]\([^()\n]*\)/g;
const REFERENCE_LINK = /\[([^[\]\n]+)\]\[[^[\]\n]*\]/g;
const AUTOLINK = /<((?:https?:\/\/|mailto:)[^<>\s]+)>/gi;
const TAG = /<\/?[A-Za-z][A-Za-z0-9-]*(?:\s[^<>]*)?\/?>|<!--(?:(?!<!--|-->)[^])*-->/g;
const INLINE_CODE = /`([^`\n]+)`/g;
const STRONG = /\*\*(?=\S)([^*\n]*?\S)\*\*|__(?=\S)([^_\n]*?\S)__/g;
const STRIKE = /~~(?=\S)([^~\n]*?\S)~~/g;
const EMPHASIS_STAR = /(^|[^\p{L}\p{N}*\\])\*(?=\S)([^*\n]*?[^\s\\])\*(?![\p{L}\p{N}])/gu;
const EMPHASIS_UNDERSCORE = /(^|[^\p{L}\p{N}_\\])_(?=\S)([^_\n]*?[^\s\\])_(?![\p{L}\p{N}])/gu;
const ESCAPE = /\\([\\`*_{}[\]()#+\-.!|>~<"'])/g;

function isTableSeparator(line: string): boolean {
  if (!line.includes('|')) return false;
  const cells = line.split('|').map((cell) => cell.trim()).filter(Boolean);
  return cells.length > 0 && cells.every((cell) => /^:?-{3,}:?$/.test(cell));
}

function cleanLine(line: string): string | null {
  if (FENCE.test(line)) return null;
  if (HEADING.test(line)) line = line.replace(HEADING, '').replace(TRAILING_HASHES, '');
  line = line.replace(QUOTE, '');
  // "* * *" is a rule, not a list item holding "* *"
  if (RULE.test(line)) return null;
  if (LIST.test(line)) line = line.replace(LIST, '');
  else line = line.replace(TASK_ALONE, '');
  if (RULE.test(line)) return null;
  if (isTableSeparator(line)) return null;
  if (TABLE_ROW.test(line)) line = line.trim().slice(1, -1).split('|').map((cell) => cell.trim()).join(' ');
  if (REFERENCE_DEFINITION.test(line)) return null;
  return line;
}

/** Pasted text without its Markdown and markup, rule by rule in order. */
export function cleanPastedText(input: string): string {
  const text = input.replace(/\r\n?/g, '\n').replace(/\u00a0/g, ' ').replace(/[\u200b-\u200d\ufeff]/g, '');
  const lines: string[] = [];
  for (const line of text.split('\n')) {
    const kept = cleanLine(line);
    if (kept !== null) lines.push(kept);
  }
  return lines
    .join('\n')
    .replace(IMAGE, '$1')
    .replace(INLINE_LINK, '$1')
    .replace(REFERENCE_LINK, '$1')
    .replace(AUTOLINK, '$1')
    .replace(TAG, '')
    .replace(INLINE_CODE, '$1')
    .replace(STRONG, (_match, star: string | undefined, line: string | undefined) => star ?? line ?? '')
    .replace(STRIKE, '$1')
    .replace(EMPHASIS_STAR, '$1$2')
    .replace(EMPHASIS_UNDERSCORE, '$1$2')
    .replace(ESCAPE, '$1');
}

const TITLE_WEIGHT = 20;
const TOKENS = /[A-Za-z]+(?:['’-][A-Za-z]+)*|[^]/gu;
const weightOf = (token: string) => [...token].reduce((sum, char) => sum + (HAN.test(char) ? 1 : 0.5), 0);

/** The file name of a text: from its first line, at most 20 weight, never cutting a word. */
export function titleOfText(text: string, fallback: string): string {
  const first = text.split(/\r\n?|\n/).find((line) => line.trim()) ?? '';
  const line = first.replace(/\s+/g, ' ').trim();
  let title = '';
  let weight = 0;
  for (const token of line.match(TOKENS) ?? []) {
    const next = weight + weightOf(token);
    if (next > TITLE_WEIGHT) {
      if (weight < TITLE_WEIGHT && /^[A-Za-z]/.test(token)) title += token;
      break;
    }
    title += token;
    weight = next;
  }
  const cleaned = title.replace(/[<>:"/\\|?*]/g, '').replace(/[. ]+$/, '').trim();
  return `${cleaned || fallback}.txt`;
}

export function textFile(text: string, fallbackTitle: string): File {
  return new File([text], titleOfText(text, fallbackTitle), { type: 'text/plain;charset=utf-8' });
}
