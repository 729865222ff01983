// The service's public voice catalogue, asked at most once at a time.
import type { ApiEnvelope } from '@/core/net';
import type { TTSVoice } from './types.ts';

const REUSE_MS = 10_000;
const PLAYER_CACHE_MS = 120_000;

let inFlight: Promise<ApiEnvelope<TTSVoice[]>> | null = null;
let recent: { at: number; answer: ApiEnvelope<TTSVoice[]> } | null = null;
let playerCache: { at: number; voices: TTSVoice[] } | null = null;

/** GET /users/v2/voices: one request in flight; a result younger than 10 s is reused. */
export async function getVoiceListFromAPI(): Promise<ApiEnvelope<TTSVoice[]>> {
  if (recent && Date.now() - recent.at < REUSE_MS) return recent.answer;
  if (inFlight) return inFlight;
  inFlight = (async () => {
    const { apiClient } = await import('@/core/net');
    const answer = (await apiClient.get('/api/users/v2/voices', { silent: true })) as unknown as ApiEnvelope<TTSVoice[]>;
    recent = { at: Date.now(), answer };
    return answer;
  })().finally(() => {
    inFlight = null;
  });
  return inFlight;
}

let generation = 0;

/** Raised by every drop of the lists: a copy kept elsewhere from before is stale. */
export function voiceListGeneration(): number {
  return generation;
}

export function clearVoiceListRequestCache(): void {
  recent = null;
  playerCache = null;
  generation += 1;
}

/** The players' catalogue, kept 120 000 ms; an error or empty reply gives an empty list. */
export async function getVoiceList(): Promise<TTSVoice[]> {
  if (playerCache && Date.now() - playerCache.at < PLAYER_CACHE_MS) return playerCache.voices;
  try {
    const answer = await getVoiceListFromAPI();
    const voices = String(answer?.code) === '0' && Array.isArray(answer.data) ? answer.data : [];
    if (voices.length) playerCache = { at: Date.now(), voices };
    return voices;
  } catch (error) {
    console.warn('The voice catalogue could not be loaded', error);
    return [];
  }
}
