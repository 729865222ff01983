import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TTSSentenceCache, type SynthesizedSentence } from '../audio/sentenceCache.ts';
import type { TTSBoundaryEvent } from '../clientTypes.ts';
import { OnlineVoiceClient, AUDIO_CLOCK_TICK } from './OnlineVoiceClient.ts';
import { setReadAloudFlags } from './state.ts';
import { FakeSound, fakeSounds } from './testing/fakeSound.ts';
import { WordBoundaryTracker } from './wordBoundaries.ts';

let n = 0;
function sentence(text: string, extra: Partial<SynthesizedSentence> = {}): SynthesizedSentence {
  return {
    voiceData: `WAV${n++}`,
    voiceTime: [],
    isLastSentence: false,
    textSeq: 0,
    text,
    spokenText: text,
    batchId: 'b1',
    sectionIndex: 0,
    ...extra,
  };
}

function setup(options: { seconds?: number; pdf?: boolean; waitingForText?: () => boolean } = {}) {
  const reports: Array<[string, Record<string, unknown>]> = [];
  const dispatched: Array<[string, unknown]> = [];
  const fallback = vi.fn(async () => true);
  const clock = new EventTarget();
  const client = new OnlineVoiceClient({
    createSound: fakeSounds(options.seconds ?? 1),
    manager: () => ({ handleBufferStallFallback: fallback, getTTSReportContext: () => ({ dateTime: '', speed: 1, model: 'm', ssml: false, ttsIP: 'wss://speech.test/ws' }) }),
    report: (type, details) => reports.push([type, details]),
    dispatch: (name, detail) => dispatched.push([name, detail]),
    loadVoices: async () => [{ id: 'v1', name: 'Voice One', voiceEngine: 'e1', lang: 'en-US' }],
    networkContext: async () => ({}),
    clock,
  });
  client.setHooks({
    bookKey: 'book',
    isPdf: !!options.pdf,
    view: () => null,
    textCursor: () => null,
    getPlayRange: () => null,
    setPlayRange: () => {},
    isWaitingForPdfText: options.waitingForText,
  });
  const events: TTSBoundaryEvent[] = [];
  const abort = new AbortController();
  const play = () =>
    (async () => {
      for await (const event of client.speak('', abort.signal)) events.push(event);
    })();
  const stutters = () => reports.filter(([type]) => type === 'SOUND_STUTTERING').map(([, d]) => d.duration);
  return { client, reports, dispatched, fallback, events, abort, play, stutters, clock };
}

beforeEach(() => {
  vi.useFakeTimers();
  TTSSentenceCache.clearSentenceArray();
  FakeSound.all = [];
  setReadAloudFlags(null);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('waiting for audio', () => {
  it.each([
    // wait (ms), stutters reported, fallbacks asked
    [1300, [1.3], 0],
    [12_000, [10], 1],
  ])('a next sentence %i ms late is reported once', async (late, expected, fallbacks) => {
    const t = setup();
    TTSSentenceCache.appendSentence(sentence('One.'));
    const run = t.play();
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.events.at(-1)).toMatchObject({ code: 'end', message: 'Chunk finished' });
    await vi.advanceTimersByTimeAsync(late - 50);
    TTSSentenceCache.appendSentence(sentence('Two.', { textSeq: 1 }));
    await vi.advanceTimersByTimeAsync(3000);
    expect(t.stutters()).toEqual(expected);
    expect(t.reports[0]![1]).toMatchObject({ ttsIP: 'wss://speech.test/ws', speed: 1 });
    expect(t.fallback).toHaveBeenCalledTimes(fallbacks);
    if (fallbacks) expect(t.fallback).toHaveBeenCalledWith(10_000);
    t.abort.abort();
    await vi.advanceTimersByTimeAsync(200);
    await run;
  });

  it('ends reading after more than 32 s without audio, not finished', async () => {
    const t = setup();
    const run = t.play();
    await vi.advanceTimersByTimeAsync(40_000);
    await run;
    expect(t.dispatched).toContainEqual(['ws-tts-book-finished', { bookKey: 'book', isEnd: false }]);
    expect(t.events.at(-1)).toMatchObject({ code: 'end', message: 'Book finished', isLastSentence: true });
    expect(t.stutters()).toEqual([10]);
  });

  it('does not count time the PDF text source spends fetching', async () => {
    let fetching = true;
    const t = setup({ pdf: true, waitingForText: () => fetching });
    const run = t.play();
    await vi.advanceTimersByTimeAsync(40_000);
    expect(t.events).toEqual([]);
    fetching = false;
    await vi.advanceTimersByTimeAsync(1200);
    TTSSentenceCache.appendSentence(sentence('Text.'));
    await vi.advanceTimersByTimeAsync(2000);
    // Counted from the last poll that saw the source fetching.
    expect(t.stutters()).toHaveLength(1);
    expect(t.stutters()[0]).toBeGreaterThanOrEqual(1.2);
    expect(t.stutters()[0]).toBeLessThanOrEqual(1.3);
    t.abort.abort();
    await vi.advanceTimersByTimeAsync(200);
    await run;
  });
});

describe('playing sentences', () => {
  it('skips a sentence without audio and finishes at the last sentence of the final batch', async () => {
    const t = setup();
    let last = '';
    setReadAloudFlags({
      setTTSSentenceLoading: () => {},
      setIsCurrentNativeVoice: () => {},
      ttsSentenceLoading: () => false,
      emotionEnhanceEnabled: () => false,
      lastBookBatchId: () => last,
      setLastBookBatchId: () => {},
    });
    TTSSentenceCache.appendSentence(sentence('One.'));
    TTSSentenceCache.appendSentence(sentence('Silent.', { voiceData: '', textSeq: 1 }));
    TTSSentenceCache.appendSentence(sentence('Three.', { textSeq: 2, isLastSentence: true }));
    last = 'b1';
    const run = t.play();
    await vi.advanceTimersByTimeAsync(3000);
    await run;
    expect(FakeSound.all).toHaveLength(2);
    expect(t.events.map((e) => e.message)).toEqual(['Chunk finished', 'Book finished']);
    expect(t.dispatched).toContainEqual(['ws-tts-book-finished', { bookKey: 'book', isEnd: true }]);
  });

  it('follows the sound position at the playback rate, on the timer and on clock ticks', async () => {
    const t = setup({ seconds: 1.2 });
    t.client.setRate(1.5);
    const words = [
      { txt: 'Alpha ', startTime: 0, endTime: 0.4 },
      { txt: 'beta ', startTime: 0.4, endTime: 0.8 },
      { txt: 'gamma.', startTime: 0.8, endTime: 1.2 },
    ];
    TTSSentenceCache.appendSentence(sentence('Alpha beta gamma.', { voiceTime: words }));
    const run = t.play();
    await vi.advanceTimersByTimeAsync(5);
    expect(FakeSound.all[0]!.currentRate).toBe(1.5);
    await vi.advanceTimersByTimeAsync(300); // 0.45 s of audio
    t.clock.dispatchEvent(new Event(AUDIO_CLOCK_TICK));
    expect(t.events.filter((e) => e.code === 'boundary').map((e) => [e.charIndex, e.charOffset])).toEqual([
      [0, 0],
      [1, 6],
    ]);
    await vi.advanceTimersByTimeAsync(600); // the 1.2 s sound ends after 0.8 s
    expect(t.events.map((e) => e.currentChar ?? e.message)).toEqual(['Alpha ', 'beta ', 'gamma.', 'Chunk finished']);
    t.abort.abort();
    await vi.advanceTimersByTimeAsync(200);
    await run;
  });

  it('fades out over 50 ms on pause and plays at full volume on resume', async () => {
    const t = setup({ seconds: 5 });
    TTSSentenceCache.appendSentence(sentence('Long one.'));
    const run = t.play();
    await vi.advanceTimersByTimeAsync(500);
    const sound = FakeSound.all[0]!;
    t.client.pause();
    expect(sound.calls.at(-1)).toBe('fade 1→0 50');
    expect(sound.playing()).toBe(true);
    await vi.advanceTimersByTimeAsync(50);
    expect(sound.playing()).toBe(false);
    expect(sound.currentVolume).toBe(1);
    t.client.resume();
    expect(sound.playing()).toBe(true);
    // A resume within the fade cancels it.
    t.client.pause();
    t.client.resume();
    await vi.advanceTimersByTimeAsync(60);
    expect(sound.playing()).toBe(true);
    t.abort.abort();
    await vi.advanceTimersByTimeAsync(200);
    await run;
  });

  it('unloads a replaced sound but keeps the paused one for the media controls until a full stop', async () => {
    const t = setup();
    TTSSentenceCache.appendSentence(sentence('One.'));
    TTSSentenceCache.appendSentence(sentence('Two.', { textSeq: 1 }));
    TTSSentenceCache.appendSentence(sentence('Three.', { textSeq: 2 }));
    let run = t.play();
    await vi.advanceTimersByTimeAsync(1500);
    const [first, second] = FakeSound.all;
    expect(first!.unloaded).toBe(true);
    t.client.stop({ preserveMediaSession: true });
    await run;
    expect(t.events.at(-1)).toMatchObject({ code: 'error', message: 'Aborted' });
    expect(second!.unloaded).toBe(false);
    expect(t.client.loadedSoundCount()).toBe(1);
    const again = new AbortController();
    run = (async () => {
      for await (const event of t.client.speak('', again.signal, { keepExistingSound: true })) t.events.push(event);
    })();
    await vi.advanceTimersByTimeAsync(10);
    expect(second!.unloaded).toBe(false);
    expect(t.client.loadedSoundCount()).toBe(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(FakeSound.all[2]!.unloaded).toBe(true);
    expect(t.client.loadedSoundCount()).toBe(2);
    t.client.stop();
    await run;
    expect(FakeSound.all.every((s) => s.unloaded)).toBe(true);
  });
});

describe('PDF batches', () => {
  it('cancels a continuation whose first sentence has not come 20 s after its request', async () => {
    const signals: AbortSignal[] = [];
    const client = new OnlineVoiceClient({
      preload: async (_payload, _clear, signal, _id, _section, _skip, _locations, _source, _released, onRequestSent) => {
        signals.push(signal!);
        onRequestSent?.();
      },
      dispatch: () => {},
    });
    client.setHooks({ bookKey: 'pdf', isPdf: true, view: () => null, textCursor: () => null, getPlayRange: () => null, setPlayRange: () => {} });
    const location = [{ sectionIndex: 2, textStart: 0, textEnd: 20, startTextOffset: 0 }];
    await client.preload('Page three text.', false, 'late', null, 2, location, 'Page three text.');
    await client.preload('Page four text.', false, 'heard', null, 3, location, 'Page four text.');
    TTSSentenceCache.appendSentence(sentence('Page four text.', { batchId: 'heard' }));
    await vi.advanceTimersByTimeAsync(19_999);
    expect(signals.map((s) => s.aborted)).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(1);
    expect(signals.map((s) => s.aborted)).toEqual([true, false]);
  });
});

describe('PDF word boundaries', () => {
  const words = [
    { txt: '你好', startTime: 0, endTime: 0.3 },
    { txt: '，', startTime: 0.3, endTime: 0.35 },
    { txt: '世界', startTime: 0.4, endTime: 0.7 },
    { txt: '和平', startTime: 0.8, endTime: 1.0 },
  ];
  it('catches up skipped words, leaves out punctuation and closes on the last character', () => {
    const tracker = new WordBoundaryTracker(words, '你好， 世界和平啊。', true);
    expect(tracker.at(0.1).map((e) => e.charOffset)).toEqual([0]);
    // Between words after a jump: every word up to the last that started.
    expect(tracker.at(0.75).map((e) => [e.currentChar, e.charOffset])).toEqual([['世界', 2]]);
    expect(tracker.finish().map((e) => [e.charIndex, e.currentChar, e.charOffset])).toEqual([
      [3, '和平', 4],
      [-1, '啊', 6],
    ]);
  });

  it('counts book offsets as the lengths of the earlier words, or finds words given without their blanks', () => {
    const tracker = new WordBoundaryTracker(words, '你好，世界和平', false);
    expect(tracker.at(0.75)).toEqual([]);
    expect(tracker.at(0.9).map((e) => e.charOffset)).toEqual([5]);
    expect(tracker.finish()).toEqual([]);
    const bare = [
      { txt: 'Alpha', startTime: 0, endTime: 0.25 },
      { txt: 'comes', startTime: 0.25, endTime: 0.5 },
    ];
    expect(new WordBoundaryTracker(bare, 'Alpha comes.', false).at(0.3).map((e) => e.charOffset)).toEqual([6]);
  });
});
