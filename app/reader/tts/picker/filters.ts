// The picker's per-tab filters: language, gender, tags and scenes.
import { genderOf, primaryLanguage, scenesOf, tagsOf, voiceLanguageOf, type TTSVoice } from '@/tts';

export interface VoiceFilter {
  /** A locale or bare language; null: every language. */
  lang: string | null;
  gender: 'male' | 'female' | null;
  tags: string[];
  scenes: string[];
}

export const emptyFilter = (lang: string | null = null): VoiceFilter => ({ lang, gender: null, tags: [], scenes: [] });

const langMatches = (voice: TTSVoice, lang: string) =>
  lang.includes('-') ? voice.lang.toLowerCase() === lang.toLowerCase() : primaryLanguage(voice.lang) === primaryLanguage(lang);

export function filterVoices(voices: readonly TTSVoice[], filter: VoiceFilter): TTSVoice[] {
  return voices.filter(
    (v) =>
      (!filter.lang || langMatches(v, filter.lang)) &&
      (!filter.gender || genderOf(v) === filter.gender) &&
      filter.tags.every((t) => tagsOf(v).includes(t)) &&
      filter.scenes.every((s) => scenesOf(v).includes(s)),
  );
}

/** The book's language first, then Chinese, then the rest in their order. */
export function byBookLanguageFirst(voices: readonly TTSVoice[], bookLang: string | undefined): TTSVoice[] {
  const rank = (v: TTSVoice) => (bookLang && primaryLanguage(v.lang) === primaryLanguage(bookLang) ? 0 : primaryLanguage(v.lang) === 'zh' ? 1 : 2);
  return voices.map((v, i) => ({ v, i })).sort((a, b) => rank(a.v) - rank(b.v) || a.i - b.i).map(({ v }) => v);
}

export interface LanguageOption {
  code: string;
  nativeName: string;
  nameKey?: string;
}

/** Each language present once; the book's first, then Chinese. */
export function languageOptions(voices: readonly TTSVoice[], bookLang: string | undefined): LanguageOption[] {
  const seen = new Map<string, LanguageOption>();
  for (const v of byBookLanguageFirst(voices, bookLang)) {
    const code = primaryLanguage(v.lang);
    if (!code || seen.has(code)) continue;
    const row = voiceLanguageOf(code);
    seen.set(code, { code, nativeName: row?.nativeName ?? v.langDetail ?? code, nameKey: row?.nameKey });
  }
  return [...seen.values()];
}

/** A language option matches a search over its translated and native names and its code. */
export function matchesLanguageSearch(option: LanguageOption, translated: string, query: string): boolean {
  const q = query.trim().toLowerCase();
  return !q || [translated, option.nativeName, option.code].some((s) => s.toLowerCase().includes(q));
}

/** The tags and scenes present among the voices of the chosen language. */
export function facetsOf(voices: readonly TTSVoice[], lang: string | null): { tags: string[]; scenes: string[] } {
  const inLang = filterVoices(voices, emptyFilter(lang));
  return { tags: [...new Set(inLang.flatMap(tagsOf))], scenes: [...new Set(inLang.flatMap(scenesOf))] };
}

/** The filter's initial language: the book's when the table knows it. */
export function initialFilterLang(bookLang: string | undefined): string | null {
  const row = bookLang ? voiceLanguageOf(bookLang) : undefined;
  return row ? primaryLanguage(row.locale) : null;
}
