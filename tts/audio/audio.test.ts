import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SkipSegment } from '../text/skips.ts';
import { preloadAudioStream, PdfSentencePlacer } from './preload.ts';
import { TTSSentenceCache, type SynthesizedSentence } from './sentenceCache.ts';
import { setTTSStreamManager, type StreamedSentence, type TTSStreamManager, type TTSStreamParams } from './streamSource.ts';
import { decodeBase64, normalizeBase64, pcmToWav, PcmAudioAccumulator } from './wav.ts';

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString('base64');
const pcm = (length: number, seed = 1) => Uint8Array.from({ length }, (_, i) => (i * seed) & 0xff);

describe('WAV data', () => {
  it('three pieces of 3200, 3200 and 1600 bytes make a WAV of 8044 bytes', () => {
    const accumulator = new PcmAudioAccumulator();
    for (const size of [3200, 3200, 1600]) accumulator.addChunk(b64(pcm(size, size)));
    const wav = decodeBase64(accumulator.toWavBase64()!);
    const view = new DataView(wav.buffer);
    expect(wav.length).toBe(8044);
    expect([view.getUint32(4, true), view.getUint32(40, true)]).toEqual([8036, 8000]);
    expect([view.getUint16(22, true), view.getUint32(24, true), view.getUint32(28, true), view.getUint16(32, true), view.getUint16(34, true)]).toEqual([1, 16000, 32000, 2, 16]);
    expect(Buffer.from(wav.subarray(44)).equals(Buffer.concat([pcm(3200, 3200), pcm(3200, 3200), pcm(1600, 1600)]))).toBe(true);
  });

  it('URL-safe, unpadded, quoted or wrapped pieces decode to the same bytes', () => {
    const bytes = Uint8Array.from([0xfb, 0xff, 0xbf, 0x01, 0x02]);
    const standard = b64(bytes);
    const urlSafe = standard.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
    expect(urlSafe).not.toBe(standard);
    for (const piece of [urlSafe, `"${standard}"`, `${standard.slice(0, 3)}\r\n ${standard.slice(3)}`]) {
      const accumulator = new PcmAudioAccumulator();
      accumulator.addChunk(piece);
      expect([...accumulator.getRawBuffer()]).toEqual([...bytes]);
    }
    expect(normalizeBase64('`\'"')).toBe('');
  });

  it('fails on empty PCM and undecodable text, passes a WAV through, and gives null without audio', () => {
    expect(() => pcmToWav(new Uint8Array())).toThrow('PCM data is empty');
    expect(() => new PcmAudioAccumulator().addChunk('A')).toThrow(/^Failed to decode Base64: /);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(new PcmAudioAccumulator().toWavBase64()).toBeNull();
    expect(warn).toHaveBeenCalledWith('[PcmAudioAccumulator] No PCM data accumulated, returning null');
    warn.mockRestore();
    const wav = pcmToWav(pcm(20_000));
    const accumulator = new PcmAudioAccumulator();
    accumulator.addChunk(b64(wav));
    expect(accumulator.toWavBase64()).toBe(b64(wav));
  });
});

const sentence = (textSeq: number, extra: Partial<SynthesizedSentence> = {}): SynthesizedSentence => ({
  voiceData: 'x',
  voiceTime: [],
  isLastSentence: false,
  textSeq,
  text: `s${textSeq}`,
  spokenText: `s${textSeq}`,
  batchId: 'b',
  sectionIndex: 0,
  ...extra,
});

function fill(batchStarts: number[], total: number, extra: Partial<SynthesizedSentence> = {}) {
  let seq = 0;
  for (let i = 0; i < total; i++) {
    if (batchStarts.includes(i)) seq = 0;
    TTSSentenceCache.appendSentence(sentence(seq++, extra));
  }
}

describe('the sentence cache', () => {
  beforeEach(() => TTSSentenceCache.clearSentenceArray());

  it.each([
    ['others keep three batches', {}, 0, 28, 12],
    ['PDF keeps the current and the previous batch', { textOffset: 0 }, 12, 15, 25],
  ])('%s: advancing onto entry 40 of batches 0/12/25/40', (_, extra, droppedBefore, cursor, dropped) => {
    fill([0, 12, 25, 40], 50, extra);
    for (let i = 0; i < 39; i++) TTSSentenceCache.advanceReadCursor();
    expect(TTSSentenceCache.getReadWindowStartIndex()).toBe(droppedBefore);
    TTSSentenceCache.advanceReadCursor();
    expect(TTSSentenceCache.getReadIndex()).toBe(cursor);
    expect(TTSSentenceCache.getReadWindowStartIndex()).toBe(dropped);
    expect(TTSSentenceCache.getSentenceArray()).toHaveLength(50 - dropped);
  });

  it('keeps the cursor in bounds and follows the voice into its section while browsing', () => {
    fill([0], 3);
    expect(TTSSentenceCache.moveReadCursorBackward()).toBe(false);
    expect(TTSSentenceCache.moveReadCursorForward()).toBe(true);
    expect(TTSSentenceCache.moveReadCursorForward()).toBe(true);
    expect(TTSSentenceCache.moveReadCursorForward()).toBe(false);
    expect(TTSSentenceCache.moveReadCursorForwardPending()).toBe(true);
    expect(TTSSentenceCache.getCurrentSentence()).toBeUndefined();
    expect(TTSSentenceCache.moveReadCursorForwardPending()).toBe(false);
    TTSSentenceCache.advanceReadCursor();
    expect(TTSSentenceCache.getCurrentSentenceText()).toBe('s2');
    expect(TTSSentenceCache.getReadIndex()).toBe(2);

    TTSSentenceCache.clearSentenceArray();
    TTSSentenceCache.appendSentence(sentence(0, { sectionIndex: 3 }));
    TTSSentenceCache.appendSentence(sentence(1, { sectionIndex: 4 }));
    TTSSentenceCache.setReadingSection(3);
    TTSSentenceCache.moveReadCursorForward();
    expect(TTSSentenceCache.getReadingSection()).toBe(3);
    TTSSentenceCache.setUserBrowsing(true);
    TTSSentenceCache.moveReadCursorBackward();
    TTSSentenceCache.moveReadCursorForward();
    expect(TTSSentenceCache.getReadingSection()).toBe(4);
    TTSSentenceCache.clearSentenceArray();
    expect([TTSSentenceCache.getReadingSection(), TTSSentenceCache.getUserBrowsing()]).toEqual([null, false]);
  });

  it('marks its own page moves for a while', () => {
    vi.useFakeTimers();
    TTSSentenceCache.markTTSSelfNavigate();
    expect(TTSSentenceCache.isTTSSelfNavigating()).toBe(true);
    vi.advanceTimersByTime(801);
    expect(TTSSentenceCache.isTTSSelfNavigating()).toBe(false);
    vi.useRealTimers();
  });
});

/** A manager that streams the given sentences of the request text, recording what it was asked. */
function fakeManager(split: (text: string) => string[], options: { failAfter?: number; gate?: Promise<void> } = {}) {
  const requests: TTSStreamParams[] = [];
  let resets = 0;
  const manager: TTSStreamManager = {
    resetPreloadBatchSequence: () => void resets++,
    async *createViaWebSocketStream(params): AsyncGenerator<StreamedSentence> {
      requests.push(params);
      params.onRequestSent?.();
      const parts = split(params.text);
      for (const [textSeq, text] of parts.entries()) {
        if (textSeq === options.failAfter) throw new Error('TTS API error: 10001 - busy');
        if (textSeq === 1 && options.gate) await options.gate;
        yield { voiceData: 'w', voiceTime: [], isLastSentence: textSeq === parts.length - 1, textSeq, text };
      }
    },
  };
  setTTSStreamManager(() => manager);
  return { requests, resets: () => resets };
}

const bySentence = (text: string) => text.match(/[^.]+\.\s*/g)!.map((s) => s.trim());
const segment = (text: string, filteredInsertOffset: number): SkipSegment => ({
  id: `0:${filteredInsertOffset}`,
  text,
  sectionIndex: 0,
  originalStartOffset: 0,
  originalEndOffset: text.length,
  filteredInsertOffset,
  ruleName: 'parentheses',
  source: 'pattern',
});

async function until(check: () => boolean) {
  await vi.waitFor(() => expect(check()).toBe(true));
}

describe('synthesising a batch into the cache', () => {
  beforeEach(() => TTSSentenceCache.clearSentenceArray());
  afterEach(() => vi.restoreAllMocks());

  it('puts a remark between two sentences at the start of the later one, never into the spoken text', async () => {
    fakeManager(bySentence);
    const text = 'One is here. Two is here. Three is here.';
    const released = vi.fn();
    await preloadAudioStream({ text, voice: 'v' }, true, undefined, 'b1', 2, [segment('(aside) ', text.indexOf('Three'))], null, null, released);
    await until(() => released.mock.calls.length === 1);
    const cached = TTSSentenceCache.getSentenceArray();
    expect(cached.map((s) => s.text)).toEqual(['One is here.', 'Two is here.', '(aside) Three is here.']);
    expect(cached.map((s) => s.spokenText)).toEqual(['One is here.', 'Two is here.', 'Three is here.']);
    expect(cached.every((s) => s.sectionIndex === 2 && s.batchId === 'b1')).toBe(true);
  });

  it('puts a remark after the last sentence at its end', async () => {
    fakeManager(bySentence);
    const text = 'One is here. Two is here.';
    const released = vi.fn();
    await preloadAudioStream({ text, voice: 'v' }, true, undefined, 'b', 0, [segment(' (end)', text.length)], null, null, released);
    await until(() => released.mock.calls.length === 1);
    expect(TTSSentenceCache.getSentenceArray().map((s) => s.text)).toEqual(['One is here.', 'Two is here. (end)']);
  });

  it('resolves at the first sentence while the rest streams, and moves to the next section after a terminator', async () => {
    let open!: () => void;
    const gate = new Promise<void>((resolve) => (open = resolve));
    const { requests, resets } = fakeManager((t) => t.split(/(?<=\.\s*\n\n\n)/).map((s) => s.trim()), { gate });
    TTSSentenceCache.setReadingSection(5);
    const sent = vi.fn();
    await preloadAudioStream({ text: 'End of five. \n\n\nStart of six.', voice: 'v', lang: 'en' }, true, undefined, 'b', undefined, null, null, null, undefined, sent);
    expect(TTSSentenceCache.getSentenceArray()).toHaveLength(1);
    expect([resets(), sent.mock.calls.length, requests[0]!.batchId, requests[0]!.lang]).toEqual([1, 1, 'b', 'en']);
    open();
    await until(() => TTSSentenceCache.getSentenceArray().length === 2);
    expect(TTSSentenceCache.getSentenceArray().map((s) => s.sectionIndex)).toEqual([5, 6]);
  });

  it('logs a failed stream, releases the caller and keeps what was cached', async () => {
    fakeManager(bySentence, { failAfter: 1 });
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const released = vi.fn();
    await preloadAudioStream({ text: 'A one. B two.', voice: 'v' }, false, undefined, 'b', 0, null, null, null, released);
    await until(() => released.mock.calls.length === 1);
    expect(TTSSentenceCache.getSentenceArray()).toHaveLength(1);
    expect(error).toHaveBeenCalledWith('[read-aloud][preload] preloading the audio stream failed:', expect.any(Error));
  });

  it('does nothing once cancelled', async () => {
    const { requests } = fakeManager(bySentence);
    const controller = new AbortController();
    controller.abort();
    await preloadAudioStream({ text: 'A.', voice: 'v' }, true, controller.signal);
    expect(requests).toEqual([]);
  });
});

describe('placing PDF sentences', () => {
  const source = 'Heading\nFirst sentence here. Second one follows. Far away text.';
  const locations = [
    { sectionIndex: 3, textStart: 0, textEnd: 8, startTextOffset: 0, isHeading: true, blockIndex: 0 },
    { sectionIndex: 3, textStart: 8, textEnd: source.length, startTextOffset: 8, blockIndex: 1 },
  ];

  it('finds each sentence onwards from the last, within 96 characters, also without white space', () => {
    const placer = new PdfSentencePlacer(source, locations);
    expect(placer.place('Heading', 0)).toEqual({ sectionIndex: 3, textOffset: 0, pdfIsHeading: true, pdfParagraphKey: '3:0' });
    expect(placer.place('First  sentence\nhere.', 0)).toEqual({ sectionIndex: 3, textOffset: 8, pdfIsHeading: false, pdfParagraphKey: '3:1' });
    expect(placer.place('Second one follows.', 0)!.textOffset).toBe(source.indexOf('Second'));
    // Not in the source: placed where the search stands.
    expect(placer.place('Missing.', 0)!.textOffset).toBe(source.indexOf(' Far'));
  });

  it('counts a hit more than 96 characters on as no hit', () => {
    const far = `${'x'.repeat(200)} Target.`;
    const placer = new PdfSentencePlacer(far, [{ sectionIndex: 1, textStart: 0, textEnd: far.length, startTextOffset: 0 }]);
    expect(placer.place('Target.', 0)!.textOffset).toBe(0);
  });
});
