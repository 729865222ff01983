// The service's favourite and recent voices of a signed-in reader.
import type { ApiEnvelope } from '@/core/net';
import type { VoicePreferenceEntry } from './preferenceTypes.ts';

const client = async () => (await import('@/core/net')).apiClient;

export async function getRecentVoiceList(): Promise<ApiEnvelope<VoicePreferenceEntry[]>> {
  return (await (await client()).get('/api/users/v2/voices/recent', { silent: true })) as unknown as ApiEnvelope<VoicePreferenceEntry[]>;
}

export async function reportRecentVoice(voices: VoicePreferenceEntry[]): Promise<ApiEnvelope> {
  return (await (await client()).post('/api/users/v2/voices/recent', { voices }, { silent: true })) as unknown as ApiEnvelope;
}

export async function getVoiceFavoriteList(): Promise<ApiEnvelope<VoicePreferenceEntry[]>> {
  return (await (await client()).get('/api/users/v2/voices/favorites', { silent: true })) as unknown as ApiEnvelope<VoicePreferenceEntry[]>;
}

export async function addVoiceFavorite(voices: VoicePreferenceEntry[]): Promise<ApiEnvelope> {
  return (await (await client()).post('/api/users/v2/voices/favorites', { voices }, { silent: true })) as unknown as ApiEnvelope;
}

export async function removeVoiceFavorite(voiceType: string, voiceId: string): Promise<ApiEnvelope> {
  const path = `/api/users/v2/voices/favorites/${encodeURIComponent(voiceType)}/${encodeURIComponent(voiceId)}`;
  return (await (await client()).delete(path, { silent: true })) as unknown as ApiEnvelope;
}
