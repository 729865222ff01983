// What the reader can choose not to hear: tables, links and remarks in
// parentheses, brackets or braces.

export interface AutoSkipRule {
  /** Locale key of the rule's label. */
  key: string;
  name: string;
  /** Elements whose text is not read. */
  skipNames?: string[];
  /** Case-insensitive, global: its matches are not read. */
  pattern?: RegExp;
  /** Example shown in the settings. */
  description: string;
  /** Finds exactly the pattern's matches, faster than a scan of every position. */
  findMatches?(text: string): Iterable<[start: number, end: number]>;
}

// A domain label: letters and digits, inner hyphens, at most 63 characters.
const LABEL = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?';
const DOMAIN = `(?:${LABEL}\\.){1,127}[a-z]{2,63}`;
const IPV4 = '(?:\\d{1,3}\\.){3}\\d{1,3}';
const COLON = '[:：]';
const SLASH = '[/／]';
// A match starts only where a run of address characters starts, and a name
// has at most 127 labels (as DNS allows), so a long run of near-addresses is
// tried once and in bounded steps: linear time on any text.
const RUN_START = '(?<![a-z0-9.-])';
const SCHEMED = `https?${COLON}${SLASH}{2}(?:${DOMAIN}|${IPV4})`;
const BARE = `(?:www\\.)?${DOMAIN}`;
const PORT = `(?:${COLON}\\d{1,5})?`;
const REST = '(?:[/／?？#＃][^\\s<>"\'，。！；]*)?';

export const WEB_ADDRESS_SOURCE = `${RUN_START}(?:${SCHEMED}|${BARE})${PORT}${REST}`;

// Tried only at run starts, which the finder checks itself (a sticky look-behind is slow).
const ADDRESS_AT = new RegExp(WEB_ADDRESS_SOURCE.slice(RUN_START.length), 'iy');
const LABEL_CHAR = /[a-z0-9]/i;
const RUN_CHAR = /[a-z0-9.-]/i;

/**
 * Where an address may hold its first dot or scheme colon, in order: a label
 * character, then a dot and another label character, or a colon and a slash.
 * Found with indexOf, which skips plain text far faster than a pattern does.
 */
function* addressHints(text: string): Generator<number> {
  const marks = ['.', ':', '：'];
  const next = marks.map((mark) => text.indexOf(mark, 1));
  for (;;) {
    let which = -1;
    for (let i = 0; i < marks.length; i++) if (next[i]! >= 0 && (which < 0 || next[i]! < next[which]!)) which = i;
    if (which < 0) return;
    const at = next[which]!;
    next[which] = text.indexOf(marks[which]!, at + 1);
    const after = text[at + 1] ?? '';
    if (!LABEL_CHAR.test(text[at - 1]!)) continue;
    if (which === 0 ? LABEL_CHAR.test(after) : after === '/' || after === '／') yield at - 1;
  }
}

/**
 * The web-address pattern's matches, exactly as a global scan finds them,
 * tried only at the start of each run of address characters that holds a
 * hint: a plain scan tries the pattern at every letter of the book.
 */
export function* findWebAddresses(text: string): Generator<[number, number]> {
  let end = 0;
  let runStart = -1;
  let scannedTo = 0;
  let tried = -1;
  for (const at of addressHints(text)) {
    if (at < end) continue;
    // The run start moves only when a character outside the run lies between.
    let back = at;
    while (back > scannedTo && RUN_CHAR.test(text[back - 1]!)) back--;
    if (back > scannedTo || runStart < 0) runStart = back;
    scannedTo = at;
    if (runStart < end || runStart === tried) continue;
    tried = runStart;
    ADDRESS_AT.lastIndex = runStart;
    const match = ADDRESS_AT.exec(text);
    if (!match || !match[0]) continue;
    end = runStart + match[0].length;
    yield [runStart, end];
  }
}

/** Longer bracket matches are read: an unclosed mark must not swallow pages. */
export const MAX_BRACKET_SKIP = 1000;

/**
 * One pair of marks. `[^)]*` stops at the first closing mark; `[^[]*` runs
 * greedily and backs off to the last closing mark before the next opening one.
 */
interface MarkPair {
  open: string;
  close: string;
  greedy: boolean;
}

/**
 * The matches of a pattern of pair alternatives, as a global scan finds
 * them, in linear time: each search for a mark goes on from where the last
 * one ended, where the pattern would scan to the end of the text again at
 * every unclosed mark.
 */
function* findPairs(text: string, pairs: readonly MarkPair[]): Generator<[number, number]> {
  const nextOpen = pairs.map((pair) => text.indexOf(pair.open));
  const nextClose = pairs.map(() => -2);
  const closeAfter = (i: number, from: number) => {
    if (nextClose[i] !== -1 && nextClose[i]! < from) nextClose[i] = text.indexOf(pairs[i]!.close, from);
    return nextClose[i]!;
  };
  let end = 0;
  for (;;) {
    let which = -1;
    for (let i = 0; i < pairs.length; i++) if (nextOpen[i]! >= 0 && (which < 0 || nextOpen[i]! < nextOpen[which]!)) which = i;
    if (which < 0) return;
    const at = nextOpen[which]!;
    const pair = pairs[which]!;
    nextOpen[which] = text.indexOf(pair.open, at + 1);
    if (at < end) continue;
    let close = closeAfter(which, at + 1);
    if (close < 0) continue;
    if (pair.greedy) {
      const limit = nextOpen[which]! < 0 ? text.length : nextOpen[which]!;
      if (close > limit) continue;
      for (let later = closeAfter(which, close + 1); later >= 0 && later < limit; later = closeAfter(which, close + 1)) close = later;
    }
    end = close + 1;
    yield [at, end];
  }
}

const PARENTHESES = [
  { open: '（', close: '）', greedy: false },
  { open: '(', close: ')', greedy: false },
];
const BRACKETS = [
  { open: '[', close: ']', greedy: true },
  { open: '【', close: '】', greedy: true },
];
const BRACES = [{ open: '{', close: '}', greedy: true }];

/** The rules' patterns also match across line breaks. */
export const AUTO_SKIP_RULES: readonly AutoSkipRule[] = [
  { key: 'auto_skip_table', name: 'tables', skipNames: ['tr', 'td'], description: '|ABC |123 |' },
  { key: 'auto_skip_link', name: 'links', skipNames: ['a', 'sub', 'sup'], pattern: new RegExp(WEB_ADDRESS_SOURCE, 'gi'), description: 'site.com/...', findMatches: findWebAddresses },
  {
    key: 'auto_skip_parentheses',
    name: 'parentheses',
    pattern: /（[^）]*）|\([^)]*\)/gi,
    description: '(some text)',
    findMatches: (text) => findPairs(text, PARENTHESES),
  },
  {
    key: 'auto_skip_brackets',
    name: 'brackets',
    pattern: /\[[^[]*\]|【[^【]*】/gi,
    description: '[some text]',
    findMatches: (text) => findPairs(text, BRACKETS),
  },
  { key: 'auto_skip_braces', name: 'braces', pattern: /\{[^{]*\}/gi, description: '{xyz123}', findMatches: (text) => findPairs(text, BRACES) },
];

const BRACKET_RULES = new Set(['parentheses', 'brackets', 'braces']);

export function skipsMatch(rule: AutoSkipRule, length: number): boolean {
  return length > 0 && (!BRACKET_RULES.has(rule.name) || length <= MAX_BRACKET_SKIP);
}

/** The rules listed in `ttsConfigs.ssmlRulesName` of the global view settings. */
export function getActiveSkipRules(ttsConfigs: { ssmlRulesName?: unknown } | null | undefined): AutoSkipRule[] {
  const names = Array.isArray(ttsConfigs?.ssmlRulesName) ? ttsConfigs.ssmlRulesName : [];
  return AUTO_SKIP_RULES.filter((rule) => names.includes(rule.name));
}
