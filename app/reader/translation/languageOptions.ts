// The languages offered as source and target of whole-book translation.
import { VOICE_LANGUAGES } from '@/tts/voices';

export interface LanguageOption {
  code: string;
  /** A locale key, or the language's own name. */
  label: string;
  name: string;
}

export const FIXED_LANGUAGES: LanguageOption[] = [
  { code: 'zh', name: '中文', label: 'lang_chinese' },
  { code: 'en', name: 'English', label: 'lang_english' },
  { code: 'ja', name: '日本語', label: 'lang_japanese' },
  { code: 'ko', name: '한국어', label: 'lang_korean' },
  { code: 'fr', name: 'Français', label: 'lang_french' },
  { code: 'de', name: 'Deutsch', label: 'lang_german' },
  { code: 'es', name: 'Español', label: 'lang_spanish' },
  { code: 'pt', name: 'Português', label: 'lang_portuguese' },
  { code: 'ru', name: 'Русский', label: 'lang_russian' },
  { code: 'it', name: 'Italiano', label: 'lang_italian' },
  { code: 'vi', name: 'Tiếng Việt', label: 'lang_vietnamese' },
  { code: 'th', name: 'ไทย', label: 'lang_thai' },
];

export interface VoiceLanguage {
  name: string;
  lang: string;
}

const baseOf = (locale: string) => locale.split('-')[0]!.toLowerCase();

/** The voice-language table's name key of a locale: its own row, else the first row of its base language. */
export function voiceLanguageLabel(locale: string): string | null {
  const wanted = locale.trim().replace(/_/g, '-').toLowerCase();
  const row = VOICE_LANGUAGES.find((l) => l.locale.toLowerCase() === wanted) ?? VOICE_LANGUAGES.find((l) => baseOf(l.locale) === baseOf(wanted));
  return row?.nameKey ?? null;
}

/** Options from the voice lists (service first); the fixed table when they give none. */
export function targetLanguageOptions(serviceVoices: VoiceLanguage[], systemVoices: VoiceLanguage[], uiLanguage: string, labelOf: (locale: string) => string | null = voiceLanguageLabel): LanguageOption[] {
  const names = new Set(serviceVoices.map((v) => v.name));
  const seen = new Map<string, LanguageOption>();
  for (const voice of [...serviceVoices, ...systemVoices.filter((v) => !names.has(v.name))]) {
    const code = baseOf(voice.lang ?? '');
    if (!code || seen.has(code)) continue;
    const label = labelOf(voice.lang) ?? code;
    seen.set(code, { code, label, name: label });
  }
  if (seen.size === 0) return FIXED_LANGUAGES;
  const options = [...seen.values()].sort((a, b) => a.code.localeCompare(b.code));
  const preferred = [...new Set([uiLanguage.split('-')[0]!, 'en', 'zh', 'es', 'pt', 'de', 'fr'])];
  preferred.forEach((code, place) => {
    const at = options.findIndex((o) => o.code === code);
    if (at < 0) return;
    const [option] = options.splice(at, 1);
    options.splice(Math.min(place, options.length), 0, option!);
  });
  return options;
}

const canon = (code: string) => code.trim().replace(/_/g, '-').toLowerCase();

/** The option matching a book language: exact code first, then base code. */
export function matchLanguage(bookLanguage: string | null | undefined, options: LanguageOption[]): LanguageOption | null {
  if (!bookLanguage) return null;
  const wanted = canon(bookLanguage);
  return options.find((o) => canon(o.code) === wanted) ?? options.find((o) => canon(o.code).split('-')[0] === wanted.split('-')[0]) ?? null;
}
