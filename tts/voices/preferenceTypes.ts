// A favourite or recent voice as the service and the guest file keep it.
import type { TTSVoice } from './types.ts';

export type PreferenceVoiceType = 'PUBLIC' | 'CLONE';

export interface VoicePreferenceEntry {
  voiceId: string;
  voiceType: PreferenceVoiceType;
  addedAt: number;
}

/** Only cloned voices and catalogue voices with an all-digit id are kept. */
export function isPreferenceEligible(voice: TTSVoice | null | undefined): boolean {
  if (!voice) return false;
  if (voice.isCloneVoice) return !!voice.id;
  if (voice.voiceType && voice.voiceType !== 'PUBLIC') return false;
  return /^\d+$/.test(voice.id ?? '');
}

export const preferenceKey = (entry: Pick<VoicePreferenceEntry, 'voiceId' | 'voiceType'>): string => `${entry.voiceType}:${entry.voiceId}`;

export function preferenceEntryOf(voice: TTSVoice, now: number): VoicePreferenceEntry | null {
  if (!isPreferenceEligible(voice)) return null;
  return { voiceId: voice.id, voiceType: voice.isCloneVoice ? 'CLONE' : 'PUBLIC', addedAt: now };
}

/** Entries as stored or answered; malformed ones are dropped. */
export function parseEntries(value: unknown): VoicePreferenceEntry[] {
  if (!Array.isArray(value)) return [];
  const out: VoicePreferenceEntry[] = [];
  for (const item of value) {
    const e = item as Partial<VoicePreferenceEntry> | null;
    const voiceId = typeof e?.voiceId === 'number' ? String(e.voiceId) : e?.voiceId;
    if (typeof voiceId !== 'string' || !voiceId || (e?.voiceType !== 'PUBLIC' && e?.voiceType !== 'CLONE')) continue;
    out.push({ voiceId, voiceType: e.voiceType, addedAt: Number(e.addedAt) || 0 });
  }
  return out;
}

/** Keeps the first entry of each key. */
export function uniqueEntries(entries: readonly VoicePreferenceEntry[]): VoicePreferenceEntry[] {
  const seen = new Set<string>();
  return entries.filter((e) => !seen.has(preferenceKey(e)) && !!seen.add(preferenceKey(e)));
}
