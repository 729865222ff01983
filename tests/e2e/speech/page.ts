// What the speech page test runs in Chromium: the streaming client on the
// test bundle's settings, with the page's own Web Crypto and WebSocket.
import { buildSettings } from '@/core/env/index.ts';
import { WebSocketTTSManager } from '@/tts/protocol/manager.ts';
import { PcmAudioAccumulator } from '@/tts/audio/wav.ts';
import type { SocketClass } from '@/tts/protocol/socket.ts';
import { createSpeechService } from '@/tts/protocol/speechService.ts';

const speech = () => createSpeechService(buildSettings().tts, undefined, () => false);

/** A token for the default domestic socket, or the failure's name and text. */
export async function requestToken(): Promise<{ token?: string; name?: string; message?: string }> {
  const service = speech();
  try {
    const url = service.getWebSocketUrl('', 'domestic', true);
    return { token: await service.getAuthToken(service.settings, url) };
  } catch (error) {
    return { name: (error as Error).name, message: (error as Error).message };
  }
}

/** Streams `text` and decodes the first sentence's WAV the way playback would. */
export async function firstSentence(text: string): Promise<{ text: string; seconds: number; sampleRate: number; url: string }> {
  const manager = new WebSocketTTSManager({
    speech: speech(),
    Socket: WebSocket as unknown as SocketClass,
    createAudioBuffer: () => new PcmAudioAccumulator(),
    deviceRegion: () => 'domestic',
  });
  manager.configureServiceRegion({ region: 'CN', ttsEndpoints: [] });
  try {
    for await (const sentence of manager.createViaWebSocketStream({ voice: 'en_female_1', text, lang: 'en' })) {
      const bytes = Uint8Array.from(atob(sentence.voiceData), (c) => c.charCodeAt(0));
      const audio = await new OfflineAudioContext(1, 1, 16000).decodeAudioData(bytes.buffer);
      return { text: sentence.text, seconds: audio.duration, sampleRate: audio.sampleRate, url: manager.getCurrentWssUrl() };
    }
    throw new Error('the stream ended without a sentence');
  } finally {
    manager.disconnect();
  }
}
