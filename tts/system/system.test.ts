import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appEventBus } from '@/core/events';
import type { View } from '@/reader-engine/view';
import type { TTSBoundaryEvent } from '../clientTypes.ts';
import { useTTSVoiceListStore } from '../voices/voiceListStore.ts';
import { joinMarkedTexts, markAt, parseMarkedText } from './markedText.ts';
import { NativeTTSController } from './NativeTTSController.ts';
import { describeVoices, isUsableVoice, type PlatformVoice } from './platformVoices.ts';
import { NO_VOICE_MESSAGE, PLATFORM_FAILURE_MESSAGE, VOICE_GONE_MESSAGE, WebSpeechClient } from './WebSpeechClient.ts';

const CHROMIUM = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36';
const GTK = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';

const voice = (name: string, lang: string, voiceURI = name, localService = true): PlatformVoice => ({ name, lang, voiceURI, localService });

class FakeUtterance {
  rate = 1;
  pitch = 1;
  lang = '';
  voice: unknown = null;
  onstart: (() => void) | null = null;
  onend: (() => void) | null = null;
  onerror: ((e: { error: string }) => void) | null = null;
  onboundary: ((e: { charIndex: number; charLength: number; name: string }) => void) | null = null;
  constructor(readonly text: string) {}
}

class FakeSynth extends EventTarget {
  voices: PlatformVoice[] = [];
  spoken: FakeUtterance[] = [];
  speaking = false;
  pending = false;
  paused = false;
  cancel = vi.fn(() => {
    const current = this.spoken.at(-1);
    if (this.speaking) current?.onerror?.({ error: 'interrupted' });
    this.speaking = false;
  });
  pause = vi.fn(() => void (this.paused = true));
  resume = vi.fn(() => void (this.paused = false));
  getVoices = () => this.voices as unknown as SpeechSynthesisVoice[];
  speak(u: FakeUtterance) {
    this.spoken.push(u);
    this.speaking = true;
    u.onstart?.();
  }
}

let synth: FakeSynth;
let clock = 0;
const client = (userAgent = CHROMIUM) =>
  new WebSpeechClient({
    synth: synth as unknown as SpeechSynthesis,
    Utterance: FakeUtterance as unknown as new (text: string) => SpeechSynthesisUtterance,
    userAgent,
    languages: () => ['en-GB', 'en-US'],
    uiLanguage: () => 'en',
    now: () => clock,
  });

const SSML = '<speak xml:lang="en-US">Skipped <mark name="0"/>Hello there, <mark name="1"/>my friend.\r\nHow <mark name="2"/>are you today?</speak>';

async function collect(events: AsyncGenerator<TTSBoundaryEvent>, drive: (u: FakeUtterance) => void): Promise<TTSBoundaryEvent[]> {
  const out: TTSBoundaryEvent[] = [];
  const run = (async () => {
    for await (const e of events) out.push(e);
  })();
  await vi.advanceTimersByTimeAsync(100);
  drive(synth.spoken.at(-1)!);
  await vi.advanceTimersByTimeAsync(0);
  await run;
  return out;
}

beforeEach(() => {
  vi.useFakeTimers();
  synth = new FakeSynth();
  clock = 0;
  useTTSVoiceListStore.getState().clear();
});
afterEach(() => vi.useRealTimers());

describe('usable system voices', () => {
  it.each([
    ['a local Chromium voice', CHROMIUM, voice('Alex', 'en-US'), true],
    ['a remote voice outside the GTK view', CHROMIUM, voice('Cloud', 'en-US', 'cloud', false), false],
    ['a full system voice of the other platform', CHROMIUM, voice('Anna', 'de-DE', 'com.apple.eloquence.de-DE.Anna'), false],
    ['its compact voice', CHROMIUM, voice('Anna', 'de-DE', 'com.apple.voice.compact.de-DE.Anna'), true],
    ['a novelty voice', CHROMIUM, voice('Zarvox', 'en-US'), false],
    ['the GTK view: remote, without a URI', GTK, voice('English (America)', 'en-US', '', false), true],
  ])('%s', (_name, ua, v, usable) => {
    expect(describeVoices([v], ua).map(isUsableVoice)).toEqual([usable]);
  });

  it('gives the GTK view four en-US voices with their names as URIs', async () => {
    synth.voices = ['A', 'B', 'C', 'D'].map((n) => voice(`English ${n}`, 'en-US', '', false));
    const voices = await client(GTK).getAllVoices();
    expect(voices.map((v) => [v.voiceURI, v.id, v.localService])).toEqual(['A', 'B', 'C', 'D'].map((n) => [`English ${n}`, `English ${n}`, true]));
    useTTSVoiceListStore.getState().clear();
    expect(await client(CHROMIUM).getAllVoices()).toEqual([]);
  });
});

describe('marked text', () => {
  it('drops text before the first mark, turns line breaks into spaces and decodes entities', () => {
    const { plainText, marks } = parseMarkedText(SSML.replace('today', 'to&amp;day'));
    expect(plainText).toBe('Hello there, my friend.  How are you to&day?');
    expect(marks.map((m) => [m.name, m.offset])).toEqual([['0', 0], ['1', 13], ['2', 29]]);
  });

  it('shifts the offsets of a second document and finds the mark at or before a character', () => {
    const joined = joinMarkedTexts(['<speak><mark name="a"/>One </speak>', '<speak><mark name="b"/>two</speak>']);
    expect(joined.marks.map((m) => m.offset)).toEqual([0, 4]);
    expect([0, 3, 4, 99].map((i) => markAt(joined.marks, i)?.name)).toEqual(['a', 'a', 'b', 'b']);
    expect(markAt(joined.marks, -1)).toBeUndefined();
  });
});

describe('WebSpeechClient', () => {
  beforeEach(() => {
    synth.voices = [voice('Zhen', 'zh-CN'), voice('Amy', 'en-GB'), voice('Sam', 'en-US')];
  });

  it('starts 100 ms later and reports a boundary between marks with the earlier mark', async () => {
    const c = client();
    await c.init();
    const events = await collect(c.speak(SSML, new AbortController().signal), (u) => {
      expect(u.text.startsWith('Hello')).toBe(true);
      clock = 500;
      u.onboundary?.({ charIndex: 20, charLength: 6, name: 'word' });
      u.onend?.();
    });
    expect(events.map((e) => [e.code, e.mark ?? e.message])).toEqual([['boundary', '1'], ['end', 'Speech finished']]);
    expect(events[0]).toMatchObject({ charIndex: 20, charLength: 6, boundaryType: 'word' });
  });

  it.each([
    ['an 11 ms end without a boundary is a platform failure', 11, 'end', ['error', PLATFORM_FAILURE_MESSAGE]],
    ['a long end without a boundary is an end', 2000, 'end', ['end', 'Speech finished']],
    ['"interrupted" counts as the end', 11, 'interrupted', ['end', 'Speech finished']],
    ['another platform error is an error', 500, 'synthesis-failed', ['error', 'synthesis-failed']],
  ])('%s', async (_name, after, how, expected) => {
    const c = client();
    await c.init();
    const events = await collect(c.speak(SSML, new AbortController().signal), (u) => {
      clock += after;
      if (how === 'end') u.onend?.();
      else u.onerror?.({ error: how });
    });
    expect(events.map((e) => [e.code, e.message])).toEqual([expected]);
  });

  it('ends with "Aborted" when cancelled, before the platform was even asked', async () => {
    const c = client();
    const abort = new AbortController();
    const run = (async () => {
      const out: TTSBoundaryEvent[] = [];
      for await (const e of c.speak(SSML, abort.signal)) out.push(e);
      return out;
    })();
    await vi.advanceTimersByTimeAsync(50);
    abort.abort();
    await vi.advanceTimersByTimeAsync(100);
    expect((await run).map((e) => e.message)).toEqual(['Aborted']);
    expect(synth.spoken).toHaveLength(0);
  });

  it('chooses the first voice of the text language, Han text in "en" as Chinese, and announces it', async () => {
    const seen: unknown[] = [];
    const listener = (e: { detail: unknown }) => void seen.push(e.detail);
    appEventBus.on('initVoiceId', listener);
    const c = client();
    expect(await c.initDefaultVoice('<speak xml:lang="en"><mark name="0"/>你好</speak>')).toBe(true);
    expect(c.getVoiceId()).toBe('Zhen');
    expect(await c.initDefaultVoice(SSML)).toBe(false);
    appEventBus.off('initVoiceId', listener);
    expect(seen).toMatchObject([{ voiceId: 'Zhen', voice: { name: 'Zhen' } }]);
  });

  it('fails with the two messages: a chosen voice gone, no voice of the language', async () => {
    const gone = client();
    gone.setVoice('Removed');
    await expect(gone.initDefaultVoice(SSML)).rejects.toThrow(VOICE_GONE_MESSAGE);
    await expect(client().initDefaultVoice('<speak xml:lang="fr-FR"><mark name="0"/>Bonjour</speak>')).rejects.toThrow(NO_VOICE_MESSAGE);
  });

  it.each([
    ['listed with voiceschanged', 1000, true, true],
    ['listed without an event', 1000, false, true],
    ['never listed', 5000, true, false],
  ])('waits up to 3 s for a voice list that starts empty: %s', async (_name, lateMs, fireEvent, chosen) => {
    synth.voices = [];
    useTTSVoiceListStore.getState().clear();
    const c = client();
    await c.init();
    const outcome = c.initDefaultVoice(SSML).then(
      () => c.getVoiceId(),
      (error: Error) => error.message,
    );
    setTimeout(() => {
      synth.voices = [voice('Sam', 'en-US')];
      if (fireEvent) synth.dispatchEvent(new Event('voiceschanged'));
    }, lateMs);
    await vi.advanceTimersByTimeAsync(2999);
    if (chosen) expect(await outcome).toBe('Sam');
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe(chosen ? 'Sam' : NO_VOICE_MESSAGE);
  });

  it('shows cached voices while the platform is late, then the list it reports 1 s later', async () => {
    const cached = [{ id: 'old', voiceURI: 'old', name: 'Old', lang: 'en-US' }];
    synth.voices = [];
    const c = client();
    await c.init(cached);
    expect((await c.getAllVoices()).map((v) => v.id)).toEqual(['old']);
    await vi.advanceTimersByTimeAsync(1000);
    synth.voices = [voice('Sam', 'en-US')];
    await vi.advanceTimersByTimeAsync(500);
    expect(useTTSVoiceListStore.getState().webVoices.map((v) => v.id)).toEqual(['Sam']);
  });

  it('lists "en" as the browser\'s English and falls back to the interface language', async () => {
    const c = client();
    expect((await c.getVoices('en')).map((v) => v.name)).toEqual(['Amy']);
    expect((await c.getVoices('ja')).map((v) => v.name)).toEqual(['Amy', 'Sam']);
  });

  it('refuses to resume when not paused', async () => {
    await expect(client().resume()).rejects.toThrow('Speech synthesis is not paused');
  });
});

describe('NativeTTSController', () => {
  function fakeView(pieces: (string | undefined)[]) {
    const tts = { start: vi.fn(() => pieces.shift()), next: vi.fn(() => pieces.shift()), resume: vi.fn(), setMark: vi.fn(), setHighlightWords: vi.fn() };
    const view = { tts, renderer: null, language: {}, next: vi.fn(async () => {}), prev: vi.fn(async () => {}), initTTS: vi.fn(() => tts), updateTTSConfigs: vi.fn() };
    return { view, tts };
  }

  it('turns at most 10 empty pages in a row while playing, then finishes', async () => {
    const { view } = fakeView([]);
    const controller = new NativeTTSController(view as unknown as View, client());
    const onFinish = vi.fn();
    controller.onFinish = onFinish;
    await controller.speak(null);
    expect(view.next).toHaveBeenCalledTimes(10);
    expect(onFinish).toHaveBeenCalledTimes(1);
  });

  it('speaks each piece, marks its boundaries and goes on at its end', async () => {
    synth.voices = [voice('Sam', 'en-US')];
    const { view, tts } = fakeView([SSML, undefined]);
    const controller = new NativeTTSController(view as unknown as View, client());
    const ssmls: string[] = [];
    controller.setOnSpeakSSMLChange((s) => ssmls.push(s));
    controller.onFinish = vi.fn();
    const run = controller.start();
    await vi.advanceTimersByTimeAsync(100);
    const u = synth.spoken[0]!;
    clock = 1000;
    u.onboundary?.({ charIndex: 30, charLength: 3, name: 'word' });
    u.onend?.();
    await run;
    await vi.advanceTimersByTimeAsync(200);
    expect(ssmls).toEqual([SSML]);
    expect(tts.setMark).toHaveBeenCalledWith('2');
    expect(tts.next).toHaveBeenCalled();
  });

  it('keeps "setrate-paused" while the rate changes', async () => {
    const { view } = fakeView([]);
    const controller = new NativeTTSController(view as unknown as View, client());
    await controller.setRate(1.5);
    expect(controller.state).toBe('setrate-paused');
  });
});
