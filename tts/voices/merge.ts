// One list of voices from the service's catalogue, the cloned voices and the
// computer's own voices, and the facets the picker filters them by.
import { flagOf, primaryLanguage, voiceLanguageOf } from './languages.ts';
import type { TTSVoice } from './types.ts';

/** An engine the speech service lists but cannot read books with. */
export const HIDDEN_ENGINE = 'yunjiaxin';

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : typeof value === 'number' ? String(value) : undefined);

/** A catalogue or system entry as a `TTSVoice`. */
export function toTTSVoice(raw: Partial<TTSVoice> & Record<string, unknown>, system = false): TTSVoice {
  const lang = text(raw.lang) ?? '';
  const language = voiceLanguageOf(lang);
  const voiceId = text(raw.voiceId) ?? text(raw.id) ?? text(raw.voiceEngine) ?? text(raw.voiceURI) ?? text(raw.name) ?? '';
  return {
    ...(raw as TTSVoice),
    name: text(raw.name) ?? voiceId,
    id: text(raw.id) ?? voiceId,
    voiceId,
    lang,
    langDetail: text(raw.langDetail) ?? language?.nativeName,
    flag: text(raw.flag) ?? flagOf(lang),
    voiceType: system ? 'OFFLINE' : ((raw.voiceType as TTSVoice['voiceType']) ?? 'PUBLIC'),
    ...(system ? { hIntText: text(raw.hIntText) ?? language?.greeting } : {}),
  };
}

export const isUsableClone = (voice: TTSVoice): boolean => !!voice.isCloneVoice && voice.status === 1;
export const isSystemVoice = (voice: TTSVoice | null | undefined): boolean => voice?.voiceType === 'OFFLINE' || (!!voice && !voice.voiceEngine && !voice.isCloneVoice && voice.voiceURI !== undefined);

/**
 * Service voices, then system voices; usable clones go before the first voice
 * of their primary language (at the front when there is none).
 */
export function mergeVoiceList(serviceVoices: readonly TTSVoice[], systemVoices: readonly TTSVoice[], clones: readonly TTSVoice[] = []): TTSVoice[] {
  const merged = [
    ...serviceVoices.map((v) => toTTSVoice(v as TTSVoice & Record<string, unknown>)),
    ...systemVoices.map((v) => toTTSVoice(v as TTSVoice & Record<string, unknown>, true)),
  ].filter((v) => v.voiceEngine !== HIDDEN_ENGINE);
  let atFront = 0;
  for (const clone of clones.filter(isUsableClone)) {
    const lang = primaryLanguage(clone.lang);
    const at = merged.findIndex((v) => !v.isCloneVoice && primaryLanguage(v.lang) === lang);
    if (at < 0) merged.splice(atFront++, 0, clone);
    else merged.splice(at, 0, clone);
  }
  return merged;
}

/** Whether a voice row stands for the chosen voice. */
export function isSameVoice(a: TTSVoice | null | undefined, b: TTSVoice | null | undefined): boolean {
  if (!a || !b) return false;
  if (a.isCloneVoice || b.isCloneVoice) return !!a.isCloneVoice && !!b.isCloneVoice && a.id === b.id;
  const systemA = isSystemVoice(a);
  if (systemA !== isSystemVoice(b)) return false;
  if (systemA) return (a.voiceURI ?? a.id) === (b.voiceURI ?? b.id);
  if (a.voiceEngine || b.voiceEngine) return a.voiceEngine === b.voiceEngine;
  return a.name === b.name;
}

/** Removes later entries of the same kind and id. */
export function uniqueVoices(voices: readonly TTSVoice[]): TTSVoice[] {
  const seen = new Set<string>();
  return voices.filter((v) => {
    const key = `${v.isCloneVoice ? 'CLONE' : (v.voiceType ?? 'PUBLIC')}:${v.id}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

const MALE = new Set(['male', 'man', '男', '男声']);
const FEMALE = new Set(['female', 'woman', '女', '女声']);

export function genderOf(voice: Pick<TTSVoice, 'gender'>): 'male' | 'female' | undefined {
  const value = (voice.gender ?? '').trim().toLowerCase();
  if (MALE.has(value)) return 'male';
  if (FEMALE.has(value)) return 'female';
  return undefined;
}

function splitValues(value: unknown): string[] {
  const items = Array.isArray(value) ? value : typeof value === 'string' ? [value] : [];
  return items.flatMap((item) => String(item).split(/[,|/]/)).map((s) => s.trim()).filter(Boolean);
}

export function tagsOf(voice: TTSVoice): string[] {
  const v = voice as TTSVoice & { tags?: unknown; labels?: unknown };
  return [...new Set(splitValues(v.textureTags ?? v.tags ?? v.labels))];
}

export function scenesOf(voice: TTSVoice): string[] {
  const v = voice as TTSVoice & { scenes?: unknown };
  return [...new Set(splitValues(v.sceneTags ?? v.scenes))];
}

/**
 * The portrait to show: one on the public bucket's avatar path without a query
 * is asked as PNG. `bucketOrigin` is the bucket's origin from the build settings.
 */
export function avatarUrl(avatar: string | undefined, bucketOrigin: string): string | undefined {
  if (!avatar) return undefined;
  let url: URL;
  try {
    url = new URL(avatar);
  } catch {
    return avatar;
  }
  if (!bucketOrigin || url.origin !== bucketOrigin.replace(/\/+$/, '') || url.search || !/\/avatars?\//i.test(url.pathname)) return avatar;
  url.searchParams.set('x-oss-process', 'image/format,png');
  return url.toString();
}
