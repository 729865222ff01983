// The podcast dialog's rules: the instruction's length, the language list
// and its order, and the voices it starts with.
import type { PodcastMode, PodcastOptions, RoleVoice } from '@/core/podcasts';
import { defaultPodcastVoices, findPodcastVoice, type PodcastVoiceOption } from '@/tts/voices';

export const INSTRUCTION_LIMIT = 500;
const TAIL_ORDER = ['en', 'zh', 'es', 'pt', 'de', 'fr'];

export const baseCode = (code: string | null | undefined) => (code ?? '').toLowerCase().split(/[-_]/, 1)[0] ?? '';

/** At most 500 code points: a surrogate pair is one character and never split. */
export function cutInstruction(text: string): string {
  const points = Array.from(text);
  return points.length <= INSTRUCTION_LIMIT ? text : points.slice(0, INSTRUCTION_LIMIT).join('');
}

export const instructionLength = (text: string) => Array.from(text).length;

/** The base codes offered, in the dialog's order. */
export function orderedLanguages(
  optionLanguages: readonly string[],
  voiceLanguages: readonly string[],
  first: { voice?: string; book?: string; chosen?: string; ui?: string },
): string[] {
  const voiceBases = new Set(voiceLanguages.map(baseCode).filter(Boolean));
  const offered: string[] = [];
  for (const code of optionLanguages.map(baseCode)) {
    if (code && !offered.includes(code) && (voiceBases.size === 0 || voiceBases.has(code))) offered.push(code);
  }
  const priority = [first.voice, first.book, first.chosen, first.ui, ...TAIL_ORDER].map(baseCode).filter(Boolean);
  const ordered: string[] = [];
  for (const code of priority) if (offered.includes(code) && !ordered.includes(code)) ordered.push(code);
  for (const code of offered) if (!ordered.includes(code)) ordered.push(code);
  return ordered;
}

/** The code sent: the options' language of that base, else the base itself. */
export function languageCodeFor(optionLanguages: readonly string[], base: string): string {
  return optionLanguages.find((code) => baseCode(code) === base) ?? base;
}

export function defaultLanguage(options: PodcastOptions, browser: string, ui: string): string {
  const languages = options.languages ?? [];
  if (options.preference?.languageCode) return options.preference.languageCode;
  for (const wanted of [browser, ui]) {
    const exact = languages.find((l) => l.toLowerCase() === wanted.toLowerCase());
    if (exact) return exact;
  }
  for (const wanted of [browser, ui]) {
    const base = languages.find((l) => baseCode(l) === baseCode(wanted));
    if (base) return base;
  }
  return languages[0] ?? '';
}

/** A role's caption as the picker's title: "Host Voice" gives "Host". */
export const roleTitle = (caption: string) => caption.replace(/\s*(voices?|音色|声音|聲音)\s*$/iu, '').trim() || caption;

export interface DialogVoices {
  host?: string;
  guest?: string;
}

/** The voices a mode starts with: the preference, else the language's defaults, else picked from the list. */
export function defaultVoices(
  options: PodcastOptions,
  mode: PodcastMode,
  language: string,
  voices: readonly PodcastVoiceOption[],
  preferredIds: readonly string[] = [],
): DialogVoices {
  const resolve = (list: readonly RoleVoice[] | undefined): DialogVoices => {
    const host = list?.find((v) => v.role === 'HOST');
    const guest = list?.find((v) => v.role === 'GUEST');
    return {
      host: host ? findPodcastVoice(voices, host.voiceId)?.voiceId : undefined,
      guest: mode === 'DIALOGUE' && guest ? findPodcastVoice(voices, guest.voiceId)?.voiceId : undefined,
    };
  };
  const fromPreference = options.preference?.mode === mode ? resolve(options.preference.roleVoices) : {};
  if (fromPreference.host || fromPreference.guest) return fromPreference;
  const defaults = options.languageDefaults?.find((d) => d.languageCode === language) ?? options.languageDefaults?.find((d) => baseCode(d.languageCode) === baseCode(language));
  const fromDefaults = resolve(defaults?.modeDefaults?.find((d) => d.mode === mode)?.roleVoices);
  if (fromDefaults.host || fromDefaults.guest) return fromDefaults;
  const picked = defaultPodcastVoices(voices, preferredIds, baseCode(language) || 'zh');
  return mode === 'DIALOGUE' ? { host: picked.dialogue.hostVoiceId, guest: picked.dialogue.guestVoiceId } : { host: picked.deep.hostVoiceId };
}

export function roleVoicesOf(mode: PodcastMode, chosen: DialogVoices, voices: readonly PodcastVoiceOption[]): RoleVoice[] {
  const entry = (role: RoleVoice['role'], id: string | undefined): RoleVoice[] => {
    if (!id) return [];
    const voice = findPodcastVoice(voices, id);
    return [{ role, voiceId: voice?.voiceId ?? id, voiceType: voice?.voiceType === 'CLONED' ? 'CLONED' : 'PUBLIC' }];
  };
  return [...entry('HOST', chosen.host), ...(mode === 'DIALOGUE' ? entry('GUEST', chosen.guest) : [])];
}
