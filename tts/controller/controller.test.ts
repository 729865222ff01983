// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { View } from '@/reader-engine/view';
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import type { preloadAudioStream } from '../audio/preload.ts';
import { OnlineVoiceClient } from '../playback/OnlineVoiceClient.ts';
import { setReadAloudFlags } from '../playback/state.ts';
import { FakeSound, fakeSounds } from '../playback/testing/fakeSound.ts';
import { NativeTTSController } from '../system/NativeTTSController.ts';
import { WebSpeechClient } from '../system/WebSpeechClient.ts';
import type { TTSVoice } from '../voices/types.ts';
import { WSTTSController } from './index.ts';
import type { ControllerManager, TTSTextCursorLike } from './types.ts';

const serviceVoices: TTSVoice[] = [{ id: 'v1', name: 'Aria', voiceEngine: 'engine-1', lang: 'en-US' }];
const systemVoice: TTSVoice = { id: 'sys-1', name: 'System', lang: 'en-US', voiceURI: 'sys-1' };

class FakeWebClient extends WebSpeechClient {
  voice = '';
  override async init() {
    return true;
  }
  override async getAllVoices() {
    return [systemVoice];
  }
  override setVoice(id: string | TTSVoice) {
    this.voice = typeof id === 'string' ? id : id.id;
  }
  override getVoiceId() {
    return this.voice;
  }
}

class FakeNative extends NativeTTSController {
  spoken: string[] = [];
  voice = '';
  override async speak(ssml: string | null | undefined) {
    this.spoken.push(ssml ?? '');
  }
  override async setVoice(id: string) {
    this.voice = id;
  }
  override async clearVoice() {
    this.voice = '(text language)';
  }
  override getVoiceId() {
    return this.voice;
  }
}

interface Batch {
  text: string;
  batchId: string;
  clearFirst: boolean;
}

function setup(options: { delay?: number; nextTexts?: string[]; configured?: boolean; sentenceSeconds?: number } = {}) {
  const batches: Batch[] = [];
  const dispatched: Array<[string, unknown]> = [];
  const completeListeners: Array<(detail: unknown) => void> = [];
  let held: (() => void) | null = null;
  const preload = ((payload, clearFirst, signal, batchId, section, _skip, _locations, _source, onReleased) => {
    batches.push({ text: payload.text, batchId: batchId ?? '', clearFirst: !!clearFirst });
    if (clearFirst) TTSSentenceCache.resetSentences();
    const parts = payload.text.split(/(?<=\.)\s+/).filter(Boolean);
    return new Promise<void>((resolve) => {
      const deliver = () => {
        parts.forEach((text, i) => {
          if (signal?.aborted) return;
          TTSSentenceCache.appendSentence({
            voiceData: `W-${text}`,
            voiceTime: [],
            isLastSentence: i === parts.length - 1,
            textSeq: i,
            text,
            spokenText: text,
            batchId: batchId ?? '',
            sectionIndex: section ?? 0,
          });
        });
        resolve();
        onReleased?.();
        completeListeners.forEach((listener) => listener({ batchId }));
      };
      if (options.delay === -1) held = deliver;
      else setTimeout(deliver, options.delay ?? 50);
    });
  }) as typeof preloadAudioStream;

  const manager: ControllerManager = {
    ensureConnected: vi.fn(async () => {}),
    disconnect: vi.fn(),
    suspendTextSubmission: vi.fn(),
    resumeTextSubmission: vi.fn(),
    setTTSReportContext: vi.fn(),
    isConfigured: () => options.configured ?? true,
  };
  const nextTexts = [...(options.nextTexts ?? [])];
  const textCursor = {
    fetchInitialText: vi.fn(async () => ({ text: 'Start here.', cursor: { sectionIndex: 0, textOffset: 0 }, startSectionIndex: 0, startTextOffset: 0, lang: 'en' })),
    fetchNextText: vi.fn(async () => {
      const text = nextTexts.shift();
      return text ? { text, cursor: { sectionIndex: 0, textOffset: 0 }, startSectionIndex: 0, startTextOffset: 0, lang: 'en' } : null;
    }),
    getTextCursor: () => ({ sectionIndex: 0, textOffset: 0 }),
    getLastTTSSkipMergePlan: () => [],
    updateHighlightCursor: vi.fn(),
    undoHighlightCursor: vi.fn(),
    syncHighlightCursorToReadIndex: vi.fn(),
    getHighlightTextOffset: () => 0,
    getHighlightSection: () => 0,
    getLastSentencePosition: () => null,
    resetHighlightBase: vi.fn(),
    resetCursor: vi.fn(),
  } as unknown as TTSTextCursorLike;

  const book = {
    isPDF: false,
    sections: [{ createDocument: async () => new DOMParser().parseFromString('<p>First sentence. Second one.</p>', 'text/html') }],
  };
  const view = {
    book,
    renderer: null,
    tts: null,
    language: { canonical: 'en' },
    goTo: vi.fn(async () => ({ index: 0 })),
    goRight: vi.fn(),
    next: vi.fn(),
    prev: vi.fn(),
  } as unknown as View;

  const native = { current: null as FakeNative | null };
  const client = new OnlineVoiceClient({
    createSound: fakeSounds(options.sentenceSeconds ?? 1),
    manager: () => ({ handleBufferStallFallback: async () => true, getTTSReportContext: () => ({ dateTime: '', speed: 1, model: '', ssml: false, ttsIP: '' }) }),
    report: () => {},
    dispatch: (name, detail) => dispatched.push([name, detail]),
    loadVoices: async () => serviceVoices,
    networkContext: async () => ({}),
    preload,
    clock: new EventTarget(),
  });
  const controller = new WSTTSController(view, 'book', {
    textCursor,
    deps: {
      serviceClient: () => client,
      webClient: () => new FakeWebClient(),
      nativeController: (v, c) => (native.current = new FakeNative(v as View, c)),
      manager: () => manager,
      dispatch: (name, detail) => dispatched.push([name, detail]),
      listen: (_name, listener) => {
        completeListeners.push(listener);
        return () => {};
      },
      loadVoiceLists: async () => {},
    },
  });
  const played = () => FakeSound.all.map((s) => s.src.replace('data:audio/wav;base64,W-', ''));
  return { controller, client, batches, dispatched, manager, textCursor, view, native, played, release: () => held?.() };
}

beforeEach(() => {
  vi.useFakeTimers();
  TTSSentenceCache.clearSentenceArray();
  FakeSound.all = [];
  setReadAloudFlags(null);
});
afterEach(() => vi.useRealTimers());

describe('starting', () => {
  it('reads only the second of two starts 300 ms apart', async () => {
    const t = setup();
    await t.controller.init();
    await t.client.setVoice('engine-1');
    void t.controller.speak('First start.');
    await vi.advanceTimersByTimeAsync(100);
    void t.controller.speak('Second start.');
    await vi.advanceTimersByTimeAsync(2000);
    expect(t.batches.map((b) => b.text)).toEqual(['Second start']);
    expect(t.played()).toEqual(['Second start']);
    await t.controller.kill();
  });

  it('falls back to the system voices when the speech service is not configured', async () => {
    const t = setup({ configured: false });
    await t.controller.init();
    expect(t.controller.isUsingNativeVoice()).toBe(true);
    expect(t.controller.ttsEdgeClientInitFailed).toBe(true);
    void t.controller.speak({ text: 'Plain.', ssml: '<speak>Plain.</speak>' });
    await vi.advanceTimersByTimeAsync(400);
    expect(t.native.current!.spoken).toEqual(['<speak>Plain.</speak>']);
    expect(t.batches).toEqual([]);
  });

  it('reads with the built-in voice of the text language when the service cannot be used', async () => {
    const t = setup({ configured: false });
    await t.controller.init();
    // a service voice, a clone, and an id no built-in voice has
    for (const [id, clone] of [['engine-1', undefined], ['clone-1', { name: 'Me', lang: 'en-US', voiceType: 'CLONE' }], ['gone', undefined]] as const) {
      t.native.current!.voice = '';
      await t.controller.setVoice(id, clone);
      expect(t.controller.isUsingNativeVoice()).toBe(true);
      expect(t.native.current!.voice).toBe('(text language)');
      expect(t.controller.readsInPlaceOf(id)).toBe(true);
    }
    // a built-in voice is still taken as chosen
    await t.controller.setVoice('sys-1', undefined, true);
    expect(t.native.current!.voice).toBe('sys-1');
    expect(t.controller.readsInPlaceOf('gone')).toBe(false);
    await t.controller.setVoice('sys-1');
    expect(t.native.current!.voice).toBe('sys-1');
    void t.controller.speak({ text: 'Plain.', ssml: '<speak>Plain.</speak>' });
    await vi.advanceTimersByTimeAsync(400);
    expect(t.native.current!.spoken).toEqual(['<speak>Plain.</speak>']);
    expect(t.batches).toEqual([]);
  });

  it('says there is no text instead of starting', async () => {
    const t = setup();
    await t.controller.init();
    await t.controller.speak('   ');
    expect(t.dispatched).toContainEqual(['tts-stop-no-text', { bookKey: 'book', msgKey: 'reader_tts_not_text' }]);
  });

  it('keeps a batch paused during its synthesis and plays it from the first sentence on resume', async () => {
    const t = setup({ delay: -1 });
    await t.controller.init();
    void t.controller.speak('One. Two.');
    await vi.advanceTimersByTimeAsync(350);
    await t.controller.pause();
    t.release();
    await vi.advanceTimersByTimeAsync(500);
    expect(TTSSentenceCache.getSentenceArray().map((s) => s.text)).toEqual(['One.', 'Two']);
    expect(t.played()).toEqual([]);
    expect(t.controller.state).toBe('paused');
    await t.controller.resume();
    await vi.advanceTimersByTimeAsync(2500);
    expect(t.played()).toEqual(['One.', 'Two']);
    await t.controller.kill();
  });
});

describe('keeping text flowing', () => {
  it('asks for the next batch once the first audio loaded and the batch is in, one at a time, and marks the last batch', async () => {
    const t = setup({ nextTexts: ['Three. Four.'] });
    await t.controller.init();
    void t.controller.speak('One. Two.');
    await vi.advanceTimersByTimeAsync(6000);
    expect(t.batches.map((b) => [b.text, b.clearFirst])).toEqual([
      ['One. Two', true],
      ['Three. Four', false],
    ]);
    expect(t.played()).toEqual(['One.', 'Two', 'Three.', 'Four']);
    expect(t.dispatched).toContainEqual(['ws-tts-book-finished', { bookKey: 'book', isEnd: true }]);
    expect(t.controller.state).toBe('stopped');
  });
});

describe('moving by sentence', () => {
  it('waits one past the cached end for the next sentence and plays it when it arrives', async () => {
    const t = setup({ delay: 50, nextTexts: [] });
    // The next batch's text is still on its way.
    (t.textCursor.fetchNextText as ReturnType<typeof vi.fn>).mockImplementation(() => new Promise(() => {}));
    await t.controller.init();
    void t.controller.speak('Only one.');
    await vi.advanceTimersByTimeAsync(500);
    expect(t.played()).toEqual(['Only one']);
    await t.controller.forwardSentence();
    await vi.advanceTimersByTimeAsync(300);
    expect(TTSSentenceCache.getReadIndex()).toBe(1);
    TTSSentenceCache.appendSentence({ voiceData: 'W-Late', voiceTime: [], isLastSentence: true, textSeq: 0, text: 'Late', spokenText: 'Late', batchId: 'b2', sectionIndex: 0 });
    await vi.advanceTimersByTimeAsync(300);
    expect(t.played()).toEqual(['Only one', 'Late']);
    await t.controller.kill();
  });

  it('shows "reader_tts_prev_not_found" before the first sentence of the book', async () => {
    const t = setup({ sentenceSeconds: 5 });
    await t.controller.init();
    void t.controller.speak('First sentence.');
    await vi.advanceTimersByTimeAsync(500);
    await t.controller.backwardSentence();
    await vi.advanceTimersByTimeAsync(100);
    expect(t.dispatched).toContainEqual(['tts-prev-not-found', { bookKey: 'book', msgKey: 'reader_tts_prev_not_found' }]);
    expect(t.controller.state).toBe('paused');
    await t.controller.kill();
  });
});

describe('voice and rate', () => {
  it('keeps reading on the voice already in use and restarts on a system voice', async () => {
    const t = setup({ sentenceSeconds: 5 });
    await t.controller.init();
    await t.controller.setVoice('engine-1');
    void t.controller.speak('Long sentence.');
    await vi.advanceTimersByTimeAsync(500);
    await t.controller.setVoice('engine-1');
    expect(t.controller.state).toBe('playing');
    expect(FakeSound.all[0]!.playing()).toBe(true);
    await t.controller.setVoice('sys-1');
    expect(t.controller.state).toBe('setvoice-paused');
    expect(t.controller.isUsingNativeVoice()).toBe(true);
    expect(FakeSound.all[0]!.unloaded).toBe(true);
    expect(t.manager.disconnect).toHaveBeenCalled();
    void t.controller.speak({ text: 'Again.', ssml: '<speak>Again.</speak>' });
    await vi.advanceTimersByTimeAsync(400);
    expect(t.native.current!.spoken).toEqual(['<speak>Again.</speak>']);
  });

  it.each([
    [7, 3],
    [0.1, 0.5],
    [1.5, 1.5],
    [Number.NaN, 1],
    ['fast' as unknown as number, 1],
  ])('setRate(%s) gives %s, played by the sound only', async (rate, expected) => {
    const t = setup();
    t.controller.setRate(rate);
    expect(t.controller.ttsRate).toBe(expected);
    expect(t.client.getRate()).toBe(expected);
  });
});
