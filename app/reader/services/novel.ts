// Whether a book reads like a novel: its language is one the dialogue voices
// speak and an early section is at least a fifth quoted speech.
import type { BookData } from '../types.ts';

export interface NovelOptions {
  maxSections?: number;
  charsPerSection?: number;
  quoteRatioThreshold?: number;
  supportedLanguages?: readonly string[];
  bookLanguage?: string;
}

const QUOTE_PAIRS: Record<string, string> = { '“': '”', '‘': '’', '「': '」', '『': '』', '"': '"', "'": "'" };

// The Chinese row of the language alias table.
const CHINESE_ALIASES = new Set([
  'zh', 'zho', 'chi', 'cmn', 'zh-cn', 'zh-tw', 'zh-hk', 'zh-sg', 'zh-mo', 'zh-hans', 'zh-hant',
  'chinese', '中文', '中', '汉语', '漢語', '简体中文', '繁體中文', '繁体中文',
]);

const normalise = (tag: string) => tag.trim().toLowerCase().replace(/_/g, '-');

function isChinese(tag: string): boolean {
  const t = normalise(tag);
  return CHINESE_ALIASES.has(t) || CHINESE_ALIASES.has(t.split('-')[0]!);
}

/** Equal tags, or equal base codes where at least one tag has no region. */
export function languageMatches(language: string, supported: string): boolean {
  const a = normalise(language);
  const b = normalise(supported);
  if (!a || !b) return false;
  if (a === b) return true;
  const [baseA, ...restA] = a.split('-');
  const [baseB, ...restB] = b.split('-');
  return baseA === baseB && (restA.length === 0 || restB.length === 0);
}

/** Non-blank characters inside quotation pairs over the non-blank characters of the text. */
export function quoteShare(text: string): number {
  let total = 0;
  let quoted = 0;
  let closing: string | null = null;
  for (const ch of text) {
    if (/\s/.test(ch)) continue;
    total += 1;
    if (closing !== null) {
      if (ch === closing) closing = null;
      else quoted += 1;
    } else if (QUOTE_PAIRS[ch] !== undefined) closing = QUOTE_PAIRS[ch]!;
  }
  return total ? quoted / total : 0;
}

function languageOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) return typeof value[0] === 'string' ? value[0] : '';
  return '';
}

export async function isNovelBook(data: Pick<BookData, 'bookDoc' | 'book'> | null | undefined, options: NovelOptions = {}): Promise<boolean> {
  const { maxSections = 20, charsPerSection = 3000, quoteRatioThreshold = 0.2, supportedLanguages = ['zh', 'zh-CN'], bookLanguage = '' } = options;
  const doc = data?.bookDoc;
  const sections = doc?.sections ?? [];
  const isPDF = !!doc?.isPDF || data?.book?.format === 'PDF';
  console.info('book format ======>', data?.book?.format);
  if (!sections.length || isPDF) return false;

  const language = bookLanguage || languageOf(doc?.metadata?.language);
  console.info('book language ======>', language);
  const supported = supportedLanguages.length ? supportedLanguages.some((s) => languageMatches(language, s)) : isChinese(language);
  if (!supported) return false;

  const count = Math.min(maxSections, sections.length);
  for (let i = 0; i < count; i++) {
    let text = '';
    try {
      const section = await sections[i]!.createDocument?.();
      text = (section?.body?.textContent ?? '').replace(/\s+/g, ' ').trim();
    } catch {
      continue;
    }
    if (!text) continue;
    const share = quoteShare(text.slice(0, charsPerSection));
    if (share >= quoteRatioThreshold) {
      console.info('a chapter reaches the quotation share: a novel ======>', { section: i + 1, share });
      return true;
    }
  }
  console.info('no chapter reaches the quotation share: not a novel ======>');
  return false;
}
