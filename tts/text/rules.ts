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

/** Longer bracket matches are read: an unclosed mark must not swallow pages. */
export const MAX_BRACKET_SKIP = 1000;
// So the patterns look no further, which also keeps an unclosed mark from
// costing a scan to the end of the text at every later mark.
const INSIDE = `{0,${MAX_BRACKET_SKIP - 2}}`;

/** The rules' patterns also match across line breaks. */
export const AUTO_SKIP_RULES: readonly AutoSkipRule[] = [
  { key: 'auto_skip_table', name: 'tables', skipNames: ['tr', 'td'], description: '|ABC |123 |' },
  { key: 'auto_skip_link', name: 'links', skipNames: ['a', 'sub', 'sup'], pattern: new RegExp(WEB_ADDRESS_SOURCE, 'gi'), description: 'site.com/...' },
  { key: 'auto_skip_parentheses', name: 'parentheses', pattern: new RegExp(`（[^）]${INSIDE}）|\\([^)]${INSIDE}\\)`, 'gi'), description: '(some text)' },
  { key: 'auto_skip_brackets', name: 'brackets', pattern: new RegExp(`\\[[^[]${INSIDE}\\]|【[^【]${INSIDE}】`, 'gi'), description: '[some text]' },
  { key: 'auto_skip_braces', name: 'braces', pattern: new RegExp(`\\{[^{]${INSIDE}\\}`, 'gi'), description: '{xyz123}' },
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
