// A plain sentence buffer: Base64 PCM pieces in, one WAV file out. The audio
// module's accumulator takes its place where it is given to the manager.
import type { SentenceAudioBuffer } from './types.ts';

function normalise(piece: string): string {
  const text = piece.replace(/["'`\r\n ]/g, '').replace(/-/g, '+').replace(/_/g, '/').replace(/[^A-Za-z0-9+/=]/g, '');
  const bare = text.replace(/=+$/, '');
  return bare + '='.repeat((4 - (bare.length % 4)) % 4);
}

export function createPcmSentence(): SentenceAudioBuffer {
  const pieces: Uint8Array[] = [];
  let length = 0;
  return {
    addChunk(piece) {
      const text = normalise(piece);
      if (!text) return;
      let binary: string;
      try {
        binary = atob(text);
      } catch (error) {
        throw new Error(`Failed to decode Base64: ${(error as Error).message}`);
      }
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
      pieces.push(bytes);
      length += bytes.length;
    },
    get length() {
      return length;
    },
    toWavBase64() {
      if (length === 0) return null;
      const out = new Uint8Array(44 + length);
      const view = new DataView(out.buffer);
      const ascii = (at: number, text: string) => [...text].forEach((c, i) => out.set([c.charCodeAt(0)], at + i));
      ascii(0, 'RIFF');
      view.setUint32(4, 36 + length, true);
      ascii(8, 'WAVE');
      ascii(12, 'fmt ');
      view.setUint32(16, 16, true);
      view.setUint16(20, 1, true);
      view.setUint16(22, 1, true);
      view.setUint32(24, 16000, true);
      view.setUint32(28, 32000, true);
      view.setUint16(32, 2, true);
      view.setUint16(34, 16, true);
      ascii(36, 'data');
      view.setUint32(40, length, true);
      let at = 44;
      for (const piece of pieces) {
        out.set(piece, at);
        at += piece.length;
      }
      const parts: string[] = [];
      for (let i = 0; i < out.length; i += 8192) parts.push(String.fromCharCode(...out.subarray(i, i + 8192)));
      return btoa(parts.join(''));
    },
  };
}
