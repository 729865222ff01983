// Inflates and decodes a book's small text entries off the page's thread,
// ahead of a reader that goes through them all (a whole-book search). An
// entry it cannot read answers null: the page then reads it itself, and
// fails it the way it always does.
import { inflateWhole } from './inflate.ts';

export interface ReadAheadRequest {
  bytes: Uint8Array;
  entries: { name: string; start: number; end: number; size: number }[];
}

export type ReadAheadAnswer = { name: string; text: string | null } | { done: true };

const scope = self as unknown as { onmessage: ((e: MessageEvent<ReadAheadRequest>) => void) | null; postMessage(answer: ReadAheadAnswer): void };

scope.onmessage = ({ data: { bytes, entries } }) => {
  const decoder = new TextDecoder();
  for (const { name, start, end, size } of entries) {
    let text: string | null = null;
    try {
      text = decoder.decode(inflateWhole(bytes.subarray(start, end), size));
    } catch {
      text = null;
    }
    scope.postMessage({ name, text });
  }
  scope.postMessage({ done: true });
};
