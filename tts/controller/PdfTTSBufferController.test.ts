import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import { PdfTTSBufferController, type PdfChunk } from './PdfTTSBufferController.ts';

function cached(paragraphs: number, batchId = 'b0') {
  for (let i = 0; i < paragraphs; i++) {
    TTSSentenceCache.appendSentence({ voiceData: 'W', voiceTime: [], isLastSentence: false, textSeq: i, text: `S${i}`, spokenText: `S${i}`, batchId, sectionIndex: 0, textOffset: i * 10, pdfParagraphKey: `${batchId}:${i}` });
  }
}

function setup(chunks: Array<PdfChunk | null>, { answers = true } = {}) {
  let final = '';
  let id = 0;
  const sent: string[] = [];
  const buffer = new PdfTTSBufferController({
    fetchNextChunk: vi.fn(async () => chunks.shift() ?? null),
    synthesize: vi.fn(async (text: string, batchId: string) => {
      sent.push(`${batchId}:${text}`);
      if (answers) cached(1, batchId);
    }),
    newBatchId: () => `b${++id}`,
    finalBatch: (batchId) => void (final = batchId),
    isFinalBatchKnown: () => !!final,
  });
  buffer.start('b0');
  return { buffer, sent, final: () => final };
}

beforeEach(() => {
  vi.useFakeTimers();
  TTSSentenceCache.clearSentenceArray();
});
afterEach(() => vi.useRealTimers());

describe('keeping PDF text flowing', () => {
  it('loads one batch at a time while fewer than eight paragraphs remain', async () => {
    cached(7);
    const t = setup([{ text: 'Next page.', locations: [] }, { text: 'Later.', locations: [] }]);
    t.buffer.ensureBuffer();
    t.buffer.ensureBuffer();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sent).toEqual(['b1:Next page.']);
    // Eight paragraphs ahead now: nothing more is asked.
    t.buffer.ensureBuffer();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.sent).toHaveLength(1);
  });

  it('asks again after 1000 ms while pages are still being parsed, then marks the final batch', async () => {
    const t = setup([{ text: '', locations: [], waitingForParse: true }, { text: 'Parsed.', locations: [] }, { text: '', locations: [], hasMore: false }]);
    t.buffer.ensureBuffer();
    await vi.advanceTimersByTimeAsync(999);
    expect(t.sent).toEqual([]);
    expect(t.buffer.isWaitingForText()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent).toEqual(['b1:Parsed.']);
    t.buffer.ensureBuffer();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.final()).toBe('b1');
  });

  it('sends a batch that produced no audio again every 1000 ms until it does', async () => {
    const t = setup([{ text: 'Silent.', locations: [] }], { answers: false });
    t.buffer.ensureBuffer();
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.sent).toEqual(['b1:Silent.', 'b1:Silent.', 'b1:Silent.']);
    cached(1, 'b1');
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.sent).toHaveLength(3);
  });

  it('marks the current batch as the final one when no more text comes', async () => {
    const t = setup([null]);
    t.buffer.ensureBuffer();
    await vi.advanceTimersByTimeAsync(0);
    expect(t.final()).toBe('b0');
  });
});
