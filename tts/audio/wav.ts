// A sentence's streamed PCM pieces, gathered and wrapped as a playable WAV.

const HEADER_BYTES = 44;
const SLICE = 8192;

export function pcmToWav(pcm: Uint8Array, sampleRate = 16000, channels = 1, bitsPerSample = 16): Uint8Array {
  if (!pcm.length) throw new Error('PCM data is empty');
  const wav = new Uint8Array(HEADER_BYTES + pcm.length);
  const view = new DataView(wav.buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) wav[offset + i] = text.charCodeAt(i);
  };
  const blockAlign = (bitsPerSample / 8) * channels;
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + pcm.length, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, bitsPerSample, true);
  ascii(36, 'data');
  view.setUint32(40, pcm.length, true);
  wav.set(pcm, HEADER_BYTES);
  return wav;
}

/** Standard Base64 of a piece that may come quoted, wrapped, URL-safe or unpadded. */
export function normalizeBase64(piece: string): string {
  const cleaned = piece
    .replace(/["'`\n\r ]/g, '')
    .replace(/-/g, '+')
    .replace(/_/g, '/')
    .replace(/[^A-Za-z0-9+/=]/g, '');
  return cleaned + '='.repeat((4 - (cleaned.length % 4)) % 4);
}

export function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function encodeBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) parts.push(String.fromCharCode(...bytes.subarray(i, i + SLICE)));
  return btoa(parts.join(''));
}

const isWav = (bytes: Uint8Array) =>
  bytes.length >= 12 &&
  String.fromCharCode(...bytes.subarray(0, 4)) === 'RIFF' &&
  String.fromCharCode(...bytes.subarray(8, 12)) === 'WAVE';

export class PcmAudioAccumulator {
  private buffer = new Uint8Array(0);
  private used = 0;

  /** Appends one Base64 piece; an empty one is ignored. */
  addChunk(piece: string): void {
    const normalized = normalizeBase64(piece);
    if (!normalized) return;
    let bytes: Uint8Array;
    try {
      bytes = decodeBase64(normalized);
    } catch (error) {
      throw new Error(`Failed to decode Base64: ${error instanceof Error ? error.message : String(error)}`);
    }
    if (this.used + bytes.length > this.buffer.length) {
      const grown = new Uint8Array(Math.max(this.used + bytes.length, this.buffer.length * 2));
      grown.set(this.buffer.subarray(0, this.used));
      this.buffer = grown;
    }
    this.buffer.set(bytes, this.used);
    this.used += bytes.length;
  }

  get length(): number {
    return this.used;
  }

  getRawBuffer(): Uint8Array {
    return this.buffer.slice(0, this.used);
  }

  /** A WAV file in Base64 (bytes that already are one pass through), or null without audio. */
  toWavBase64(sampleRate = 16000, channels = 1, bitsPerSample = 16): string | null {
    if (!this.used) {
      console.warn('[PcmAudioAccumulator] No PCM data accumulated, returning null');
      return null;
    }
    const bytes = this.buffer.subarray(0, this.used);
    return encodeBase64(isWav(bytes) ? bytes : pcmToWav(bytes, sampleRate, channels, bitsPerSample));
  }
}
