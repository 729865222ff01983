// The voices offered to AI podcasts: usable clones and the catalogue as one
// list of options, and the defaults the podcast dialog starts from.
import type { CloneVoice } from '@/core/stores';
import type { TTSVoice } from './types.ts';

export interface PodcastVoiceOption {
  voiceId: string;
  label: string;
  avatar?: string;
  previewUrl?: string;
  lang?: string;
  langDetail?: string;
  dialect?: string;
  voiceStyle?: string;
  textureTags?: string | string[];
  sceneTags?: string | string[];
  gender?: string;
  isRecommend?: boolean;
  voiceType: string;
  aliases?: string[];
}

export interface PodcastVoicePreference {
  dialogue?: { hostVoiceId?: string; guestVoiceId?: string };
  deep?: { hostVoiceId?: string };
}

const CLONE_USABLE = 1;

function aliasesOf(id: string, candidates: (string | undefined)[]): string[] | undefined {
  const out = [...new Set(candidates.filter((c): c is string => !!c && c !== id))];
  return out.length ? out : undefined;
}

export function podcastVoiceOptions(clones: readonly CloneVoice[], catalogue: readonly TTSVoice[]): PodcastVoiceOption[] {
  const options: PodcastVoiceOption[] = [];
  const seen = new Set<string>();
  const add = (option: PodcastVoiceOption) => {
    if (!option.voiceId || seen.has(option.voiceId)) return;
    seen.add(option.voiceId);
    options.push(option);
  };
  for (const clone of clones) {
    if (clone.status !== CLONE_USABLE) continue;
    add({
      voiceId: clone.voiceId,
      label: clone.title || clone.voiceId,
      avatar: clone.portrait,
      previewUrl: clone.demoAudio,
      lang: clone.lang,
      voiceType: 'CLONED',
      aliases: aliasesOf(clone.voiceId, [clone.ttsId]),
    });
  }
  for (const voice of catalogue) {
    if (voice.voiceType === 'OFFLINE' || voice.localService) continue;
    const cloned = voice.voiceType === 'CLONE' || voice.isCloneVoice;
    if (cloned && voice.status !== undefined && voice.status !== CLONE_USABLE) continue;
    const voiceId = voice.voiceId || voice.id;
    add({
      voiceId,
      label: voice.name || voiceId,
      avatar: voice.avatar,
      previewUrl: voice.hIntVoiceURL,
      lang: voice.lang,
      langDetail: voice.langDetail,
      dialect: voice.dialect,
      voiceStyle: voice.voiceStyle,
      textureTags: voice.textureTags,
      sceneTags: voice.sceneTags,
      gender: voice.gender,
      isRecommend: voice.isRecommend,
      voiceType: cloned ? 'CLONED' : 'PUBLIC',
      aliases: aliasesOf(voiceId, [voice.id, voice.voiceEngine]),
    });
  }
  return options;
}

export function findPodcastVoice(options: readonly PodcastVoiceOption[], idOrAlias: string): PodcastVoiceOption | undefined {
  if (!idOrAlias) return undefined;
  return options.find((o) => o.voiceId === idOrAlias) ?? options.find((o) => o.aliases?.includes(idOrAlias));
}

export function resolvePodcastVoices(preference: PodcastVoicePreference | null | undefined, options: readonly PodcastVoiceOption[]): PodcastVoicePreference {
  const known = (id: string | undefined) => (id ? findPodcastVoice(options, id)?.voiceId : undefined);
  const out: PodcastVoicePreference = {};
  const host = known(preference?.dialogue?.hostVoiceId);
  const guest = known(preference?.dialogue?.guestVoiceId);
  if (host || guest) out.dialogue = { ...(host ? { hostVoiceId: host } : {}), ...(guest ? { guestVoiceId: guest } : {}) };
  const deep = known(preference?.deep?.hostVoiceId);
  if (deep) out.deep = { hostVoiceId: deep };
  return out;
}

const baseCode = (lang: string | undefined) => (lang ?? '').toLowerCase().split(/[-_]/, 1)[0] ?? '';
const isGender = (option: PodcastVoiceOption, wanted: 'female' | 'male') => {
  const gender = (option.gender ?? '').toLowerCase();
  return gender === wanted || gender === (wanted === 'female' ? 'f' : 'm') || gender === (wanted === 'female' ? '2' : '1');
};

export function defaultPodcastVoices(
  options: readonly PodcastVoiceOption[],
  preferredIds: readonly string[] = [],
  language = 'zh',
): { dialogue: { hostVoiceId?: string; guestVoiceId?: string }; deep: { hostVoiceId?: string } } {
  const wanted = baseCode(language);
  const ofLanguage = options.filter((o) => baseCode(o.lang) === wanted);
  const pool = (ofLanguage.length ? ofLanguage : [...options])
    .map((option, index) => ({ option, index }))
    .sort((a, b) => Number(!!b.option.isRecommend) - Number(!!a.option.isRecommend) || a.index - b.index)
    .map((entry) => entry.option);
  if (pool.length === 0) return { dialogue: {}, deep: {} };
  const preferred = preferredIds.map((id) => pool.find((o) => o.voiceId === id || o.aliases?.includes(id))).find((o) => !!o);
  const host = pool.find((o) => isGender(o, 'female')) ?? pool.find((o) => o.isRecommend) ?? preferred ?? pool[0]!;
  const guest = pool.find((o) => o !== host && isGender(o, 'male')) ?? pool.find((o) => o !== host) ?? host;
  return { dialogue: { hostVoiceId: host.voiceId, guestVoiceId: guest.voiceId }, deep: { hostVoiceId: host.voiceId } };
}
