// The service's cloned-voice operations. The HTTP client loads with the first
// call, so the stores that use these stay light to import.
import type { ApiEnvelope } from '@/core/net';
import type { CloneVoice } from './voices.ts';

export interface CloneDemos {
  /** 4 demo ready, 3 failed, anything else still working. */
  status?: number;
  demoVoiceAudio?: string[];
  defaultTitle?: string;
}

const CLONES = '/api/listening/voices/clones';

async function client() {
  return (await import('@/core/net')).apiClient;
}

// Clone failures are shown by the dialog itself, so the client stays silent.
const quiet = { silent: true } as const;

export async function createCloneTask(fileId: string): Promise<ApiEnvelope<{ voiceId?: string }>> {
  return (await (await client()).post(`${CLONES}/tasks`, { fileId }, quiet)) as unknown as ApiEnvelope<{ voiceId?: string }>;
}

export async function getCloneDemos(voiceId: string, signal?: AbortSignal): Promise<ApiEnvelope<CloneDemos>> {
  return (await (await client()).get(`${CLONES}/demos`, { ...quiet, params: { voiceId }, signal })) as unknown as ApiEnvelope<CloneDemos>;
}

export interface NewCloneVoice {
  demoVoiceAudio: string;
  voiceId: string;
  title: string;
  portrait: string;
}

export async function createCloneVoice(voice: NewCloneVoice): Promise<ApiEnvelope> {
  return (await (await client()).post(CLONES, voice, quiet)) as unknown as ApiEnvelope;
}

export async function updateCloneVoice(voice: { voiceId: string; title: string; portrait: string }): Promise<ApiEnvelope> {
  return (await (await client()).put(CLONES, voice, quiet)) as unknown as ApiEnvelope;
}

export async function deleteCloneVoice(voiceId: string): Promise<ApiEnvelope> {
  return (await (await client()).delete(CLONES, { ...quiet, data: { voiceId } })) as unknown as ApiEnvelope;
}

export async function listCloneVoices(): Promise<ApiEnvelope<CloneVoice[]>> {
  return (await (await client()).get(`${CLONES}/list`, quiet)) as unknown as ApiEnvelope<CloneVoice[]>;
}
