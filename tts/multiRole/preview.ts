// Synthesises a short multi-role SSML sample on the multi-role host.
import type { TTSStreamParams, TTSStreamSentence } from '../protocol/types.ts';
import { getTTSManager } from '../protocol/instance.ts';

export const EMPTY_PREVIEW_MESSAGE = 'Multi-role preview audio is empty';

export interface PreviewAudio {
  /** Base64 WAV files, in order. */
  pieces: string[];
}

export interface PreviewManager {
  setWsTtsHost(host: string): void;
  createViaWebSocketStream(params: TTSStreamParams): AsyncGenerator<TTSStreamSentence, void, undefined>;
}

export interface PreviewRequest {
  ssml: string;
  /** Engine id of the first voice; the request needs one. */
  voice: string;
  voiceType?: string;
  lang?: string;
  host: string;
  signal?: AbortSignal;
}

async function once(manager: PreviewManager, request: PreviewRequest): Promise<PreviewAudio> {
  const pieces: string[] = [];
  for await (const sentence of manager.createViaWebSocketStream({
    voice: request.voice,
    ...(request.voiceType ? { voiceType: request.voiceType } : {}),
    text: request.ssml,
    lang: request.lang || 'zh',
    options: JSON.stringify({ ssml: true }),
    suppressFatalError: true,
    ...(request.signal ? { signal: request.signal } : {}),
  })) {
    if (sentence.voiceData) pieces.push(sentence.voiceData);
  }
  if (pieces.length === 0) throw new Error(EMPTY_PREVIEW_MESSAGE);
  return { pieces };
}

/** One retry after a failure; an aborted preview is not retried. */
export async function synthesizeMultiRolePreview(request: PreviewRequest, manager: PreviewManager = getTTSManager()): Promise<PreviewAudio> {
  if (request.host) manager.setWsTtsHost(request.host);
  try {
    return await once(manager, request);
  } catch (error) {
    if (request.signal?.aborted) throw error;
    return once(manager, request);
  }
}
