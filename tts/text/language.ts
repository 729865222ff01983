// The language a book is read in: it picks the voices and the request
// language, and the segmenter that cuts the batches.
import { francAll } from 'franc-min';
import { resolvedLanguage } from '@/core/i18n/index.ts';
import type { Section } from '@/reader-engine/model/index.ts';
import { twoLetterLanguage } from '@/reader-engine/txt-to-epub/language/index.ts';
import { walkSectionText } from './walk.ts';

// Each language with the names books and systems give it: ISO 639 codes,
// locale tags, its English, Chinese (both scripts) and own names.
const ALIASES: Record<string, string[]> = {
  zh: ['zho', 'chi', 'cmn', 'zh-cn', 'zh-tw', 'zh-hk', 'zh-sg', 'zh-mo', 'zh-hans', 'zh-hant', 'chinese', '中文', '中', '汉语', '漢語', '简体中文', '繁體中文', '繁体中文'],
  en: ['eng', 'en-us', 'en-gb', 'en-au', 'en-ca', 'english', '英语', '英語'],
  ja: ['jpn', 'ja-jp', 'japanese', '日语', '日語', '日本語'],
  ko: ['kor', 'ko-kr', 'korean', '韩语', '韓語', '한국어'],
  fr: ['fra', 'fre', 'fr-fr', 'fr-ca', 'french', '法语', '法語', 'français'],
  de: ['deu', 'ger', 'de-de', 'de-at', 'german', '德语', '德語', 'deutsch'],
  es: ['spa', 'es-es', 'es-mx', 'spanish', '西班牙语', '西班牙語', 'español'],
  it: ['ita', 'it-it', 'italian', '意大利语', '義大利語', 'italiano'],
  pt: ['por', 'pt-br', 'pt-pt', 'portuguese', '葡萄牙语', '葡萄牙語', 'português'],
  ru: ['rus', 'ru-ru', 'russian', '俄语', '俄語', 'русский'],
  ar: ['ara', 'arb', 'ar-sa', 'arabic', '阿拉伯语', '阿拉伯語', 'العربية'],
  ms: ['msa', 'may', 'zsm', 'ms-my', 'malay', '马来语', '馬來語', 'bahasa melayu'],
  th: ['tha', 'th-th', 'thai', '泰语', '泰語', 'ไทย'],
  hu: ['hun', 'hu-hu', 'hungarian', '匈牙利语', '匈牙利語', 'magyar'],
  hi: ['hin', 'hi-in', 'hindi', '印地语', '印地語', 'हिन्दी'],
  fil: ['tl', 'tgl', 'fil-ph', 'filipino', 'tagalog', '菲律宾语', '菲律賓語', 'wikang filipino'],
  vi: ['vie', 'vi-vn', 'vietnamese', '越南语', '越南語', 'tiếng việt'],
  pl: ['pol', 'pl-pl', 'polish', '波兰语', '波蘭語', 'polski'],
  da: ['dan', 'da-dk', 'danish', '丹麦语', '丹麥語', 'dansk'],
  cs: ['ces', 'cze', 'cs-cz', 'czech', '捷克语', '捷克語', 'čeština'],
  bg: ['bul', 'bg-bg', 'bulgarian', '保加利亚语', '保加利亞語', 'български'],
  el: ['ell', 'gre', 'el-gr', 'greek', '希腊语', '希臘語', 'ελληνικά'],
  id: ['ind', 'in', 'id-id', 'indonesian', '印度尼西亚语', '印度尼西亞語', 'bahasa indonesia'],
  nl: ['nld', 'dut', 'nl-nl', 'nl-be', 'dutch', '荷兰语', '荷蘭語', 'nederlands'],
  tr: ['tur', 'tr-tr', 'turkish', '土耳其语', '土耳其語', 'türkçe'],
  no: ['nor', 'nb', 'nob', 'nn', 'nno', 'no-no', 'nb-no', 'nn-no', 'norwegian', '挪威语', '挪威語', 'norsk'],
  sv: ['swe', 'sv-se', 'swedish', '瑞典语', '瑞典語', 'svenska'],
  fi: ['fin', 'fi-fi', 'finnish', '芬兰语', '芬蘭語', 'suomi'],
  ro: ['ron', 'rum', 'ro-ro', 'romanian', '罗马尼亚语', '羅馬尼亞語', 'română'],
  uk: ['ukr', 'uk-ua', 'ukrainian', '乌克兰语', '烏克蘭語', 'українська'],
  fa: ['fas', 'per', 'pes', 'fa-ir', 'persian', 'farsi', '波斯语', '波斯語', 'فارسی'],
  he: ['heb', 'iw', 'he-il', 'hebrew', '希伯来语', '希伯來語', 'עברית'],
  ur: ['urd', 'ur-pk', 'urdu', '乌尔都语', '烏爾都語', 'اردو'],
  bn: ['ben', 'bn-bd', 'bn-in', 'bengali', 'bangla', '孟加拉语', '孟加拉語', 'বাংলা'],
  ta: ['tam', 'ta-in', 'tamil', '泰米尔语', '泰米爾語', 'தமிழ்'],
  te: ['tel', 'te-in', 'telugu', '泰卢固语', '泰盧固語', 'తెలుగు'],
  kn: ['kan', 'kn-in', 'kannada', '卡纳达语', '卡納達語', 'ಕನ್ನಡ'],
  ml: ['mal', 'ml-in', 'malayalam', '马拉雅拉姆语', '馬拉雅拉姆語', 'മലയാളം'],
  mr: ['mar', 'mr-in', 'marathi', '马拉地语', '馬拉地語', 'मराठी'],
  gu: ['guj', 'gu-in', 'gujarati', '古吉拉特语', '古吉拉特語', 'ગુજરાતી'],
  pa: ['pan', 'pa-in', 'punjabi', 'panjabi', '旁遮普语', '旁遮普語', 'ਪੰਜਾਬੀ'],
  sk: ['slk', 'slo', 'sk-sk', 'slovak', '斯洛伐克语', '斯洛伐克語', 'slovenčina'],
  sl: ['slv', 'sl-si', 'slovenian', 'slovene', '斯洛文尼亚语', '斯洛文尼亞語', 'slovenščina'],
  hr: ['hrv', 'hr-hr', 'croatian', '克罗地亚语', '克羅地亞語', 'hrvatski'],
  sr: ['srp', 'sr-rs', 'serbian', '塞尔维亚语', '塞爾維亞語', 'српски'],
  lt: ['lit', 'lt-lt', 'lithuanian', '立陶宛语', '立陶宛語', 'lietuvių'],
  lv: ['lav', 'lvs', 'lv-lv', 'latvian', '拉脱维亚语', '拉脫維亞語', 'latviešu'],
  et: ['est', 'ekk', 'et-ee', 'estonian', '爱沙尼亚语', '愛沙尼亞語', 'eesti'],
  sw: ['swa', 'swh', 'sw-ke', 'swahili', '斯瓦希里语', '斯瓦希里語', 'kiswahili'],
  ca: ['cat', 'ca-es', 'catalan', '加泰罗尼亚语', '加泰羅尼亞語', 'català'],
  af: ['afr', 'af-za', 'afrikaans', '南非荷兰语', '南非荷蘭語'],
};

const LANGUAGE_OF_ALIAS = new Map<string, string>();
for (const [code, aliases] of Object.entries(ALIASES)) {
  LANGUAGE_OF_ALIAS.set(code, code);
  for (const alias of aliases) LANGUAGE_OF_ALIAS.set(alias.toLowerCase(), code);
}

/** The table's language for a tag or name, or undefined. */
export function languageOfAlias(tag: string | null | undefined): string | undefined {
  const key = (tag ?? '').trim().toLowerCase().replace(/_/g, '-');
  if (!key) return undefined;
  return LANGUAGE_OF_ALIAS.get(key) ?? LANGUAGE_OF_ALIAS.get(key.split('-')[0]!);
}

// The book languages the reader page has identified, by book key (the
// page-wide speech store holds them; the page hands its lookup in).
let storedBookLanguage: (bookKey: string) => string | undefined = () => undefined;

export function setBookLanguageLookup(lookup: (bookKey: string) => string | undefined): void {
  storedBookLanguage = lookup;
}

const primary = (tag: string) => tag.split(/[-_]/)[0] ?? '';

/** The language to segment a book's text in. */
export function bookTextLanguage(language: string | null | undefined, bookKey?: string | null): string {
  return (bookKey ? storedBookLanguage(bookKey) : undefined) || language || primary(resolvedLanguage()) || 'en';
}

/** A tag the platform's segmenters accept, else "en". */
export function canonicalLocale(tag: string): string {
  try {
    return Intl.getCanonicalLocales(tag)[0] ?? 'en';
  } catch {
    return 'en';
  }
}

export interface LanguageCandidate {
  language: string;
  score: number;
}

const NOT_A_LANGUAGE = new Set(['und', 'mul', 'mis', 'zxx']);
const DETECTION_SAMPLE = 1000;
const MIN_SCORE = 0.1;

/** The identifier's ranked languages of a text, in the table's codes. */
export function detectDominantLanguage(text: string): LanguageCandidate[] {
  const found: LanguageCandidate[] = [];
  for (const [code, score] of francAll(text.slice(0, DETECTION_SAMPLE))) {
    if (score < MIN_SCORE || NOT_A_LANGUAGE.has(code)) continue;
    const short = twoLetterLanguage(code) ?? code;
    const language = languageOfAlias(short) ?? short;
    if (!found.some((c) => c.language === language)) found.push({ language, score });
  }
  return found;
}

const SAMPLE_HALF = 500;
const CLOSE_SCORES = 0.2;
const HAN = /\p{Script=Han}/gu;
const KANA = /[\p{Script=Hiragana}\p{Script=Katakana}]/gu;

export type LanguageSource =
  | 'content-top1'
  | 'content-metadata-disambiguation'
  | 'content-cjk-metadata-disambiguation'
  | 'metadata'
  | 'interface'
  | 'none';

/** Middle first, then outwards: middle − 1, middle + 1, … */
export function middleOutOrder(count: number): number[] {
  const middle = Math.floor(count / 2);
  const order = [middle];
  for (let step = 1; order.length < count; step++) {
    if (middle - step >= 0) order.push(middle - step);
    if (middle + step < count) order.push(middle + step);
  }
  return count ? order : [];
}

const collapse = (text: string) => text.replace(/\s+/g, ' ').trim();

async function sectionText(section: Section): Promise<string> {
  try {
    const doc = await section.createDocument?.();
    return doc ? collapse(walkSectionText(doc).text) : '';
  } catch {
    return '';
  }
}

/** About 1000 characters around the middle of the book's middle text. */
export async function languageSample(sections: readonly Section[]): Promise<string> {
  const order = middleOutOrder(sections.length);
  let sample = '';
  for (const index of order) {
    const text = await sectionText(sections[index]!);
    if (!text) continue;
    if (!sample) {
      const middle = Math.floor(text.length / 2);
      sample = text.slice(Math.max(0, middle - SAMPLE_HALF), middle + SAMPLE_HALF);
    } else sample += ` ${text.slice(0, 2 * SAMPLE_HALF - sample.length)}`;
    if (sample.length >= 2 * SAMPLE_HALF) break;
  }
  return sample;
}

const metadataLanguages = (metadata: unknown): string[] =>
  (Array.isArray(metadata) ? metadata : [metadata]).filter((v): v is string => typeof v === 'string' && !!v.trim());

/** The decision on a sample, with where it came from. */
export function chooseBookLanguage(
  sample: string,
  metadata: unknown,
  interfaceLanguage: string,
): { language: string; source: LanguageSource } {
  const named = [...new Set(metadataLanguages(metadata).map((tag) => languageOfAlias(tag) ?? primary(tag).toLowerCase()))];
  const [top, second] = detectDominantLanguage(sample);
  if (top) {
    if (second && top.score - second.score <= CLOSE_SCORES) {
      const pick = [top, second].find((c) => named.includes(c.language));
      if (pick) return { language: pick.language, source: 'content-metadata-disambiguation' };
    }
    if (top.language === 'ja' && named.length > 0 && named.every((l) => l === 'zh')) {
      const han = sample.match(HAN)?.length ?? 0;
      const kana = sample.match(KANA)?.length ?? 0;
      if (han >= 20 && kana < 0.05 * (han + kana)) return { language: 'zh', source: 'content-cjk-metadata-disambiguation' };
    }
    return { language: top.language, source: 'content-top1' };
  }
  if (named.length <= 1) return { language: named[0] ?? '', source: named[0] ? 'metadata' : 'none' };
  const ui = languageOfAlias(interfaceLanguage);
  if (ui && named.includes(ui)) return { language: ui, source: 'interface' };
  return { language: '', source: 'none' };
}

/** The book's language, or empty text when neither its text nor its metadata tell. */
export async function identifyBookLanguage(
  sections: readonly Section[],
  metadataLanguage: unknown,
  bookKey: string,
  interfaceLanguage: string = resolvedLanguage(),
): Promise<string> {
  const sample = await languageSample(sections);
  const { language, source } = chooseBookLanguage(sample, metadataLanguage, interfaceLanguage);
  console.info(`[TTS] book language ${language || '(none)'} from ${source}`, { bookKey });
  return language;
}
