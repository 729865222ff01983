import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appEventBus, createEventBus } from '@/core/events';
import { ReadingStatsRecorder, type StatsConfig } from '../../services/readingStats.ts';
import { NO_VOICE_MESSAGE, PLATFORM_FAILURE_MESSAGE, VOICE_GONE_MESSAGE } from '@/tts';
import type { WSTTSController } from '@/tts/controller';
import type { TTSVoice } from '@/tts/voices';
import { useVoiceStore } from '@/core/stores';
import { useTTSVoiceListStore } from '@/tts/voices';
import { useTTSStore } from '../../store/tts.ts';
import { progressCacheKey } from './keys.ts';
import { runStartVoice } from './runVoice.ts';
import { ReadAloudSession, type PanelDeps, type TTSBookConfig } from './session.ts';

const range = (text: string) => ({ toString: () => text }) as unknown as Range;

// What the fake's default-voice search finds for a book language; '' when none speaks it.
let defaultVoiceFound = 'default-voice';

class FakeController {
  state = 'stopped';
  voice = '';
  native = false;
  rate = 1;
  calls: string[] = [];
  onFinish: (() => void) | null = null;
  async init() {}
  async initViewTTS() {}
  setRate(rate: number) {
    this.rate = rate;
    this.calls.push(`rate ${rate}`);
  }
  async setVoice(id: string, _clone?: unknown, native = false) {
    this.voice = id;
    this.native = native;
    this.calls.push(`voice ${id}`);
  }
  async speak(input: unknown, paused = false) {
    this.state = paused ? 'paused' : 'playing';
    this.calls.push(`speak ${JSON.stringify(input)} ${paused ? 'paused' : 'playing'}`);
  }
  async pause() {
    this.state = 'paused';
    this.calls.push('pause');
  }
  async resume() {
    this.state = 'playing';
    this.calls.push('resume');
  }
  canResume() {
    return true;
  }
  async stop() {
    this.state = 'stopped';
  }
  async kill() {
    this.state = 'stopped';
    this.calls.push('kill');
  }
  async webStop() {
    this.calls.push('webStop');
  }
  async webStart() {
    this.calls.push('webStart');
  }
  async backwardSentence() {
    this.calls.push('back');
    return undefined;
  }
  async forwardSentence() {
    this.calls.push('forward');
    return undefined;
  }
  getVoiceId() {
    return this.voice;
  }
  async initDefaultVoice(ssml: string) {
    this.calls.push(`default ${ssml}`);
    if (this.voice || !defaultVoiceFound) return false;
    this.voice = defaultVoiceFound;
    return true;
  }
  isUsingNativeVoice() {
    return this.native;
  }
  updateViewTTSConfigs() {}
  resetTTSConnection() {}
  async highlightSentenceByText() {}
  clearHighlighter() {}
  getTTSReportContext() {
    return { speed: this.rate, model: this.voice, ssml: false };
  }
}

const voice = (id: string): TTSVoice => ({ id, voiceEngine: `engine-${id}`, name: id, lang: 'en-US' });

function setup(options: { pages?: string[]; config?: TTSBookConfig; remote?: { value: string; updatedAt: number }; bus?: ReturnType<typeof createEventBus> } = {}) {
  const bus = options.bus ?? createEventBus();
  const pages = options.pages ?? ['Once upon a time.'];
  let page = 0;
  let config: TTSBookConfig | null = { ...(options.config ?? {}) };
  const controllers: FakeController[] = [];
  let pickerVoice: TTSVoice | null = voice('a');
  const recentReports: string[] = [];
  const saved: { bookId: string; entry: unknown }[] = [];
  const notices: string[] = [];
  const cache = new Map<string, unknown>([[progressCacheKey('book-1'), { cfi: 'x', timestamp: 1 }]]);
  const configWrites: Record<string, unknown>[] = [];
  const view = {
    next: vi.fn(async () => {
      if (page < pages.length - 1) page++;
    }),
    deselect: vi.fn(),
    lastLocation: { section: { current: 0 } },
  };
  const deps: PanelDeps = {
    bookKey: 'book-1',
    bus,
    store: useTTSStore,
    isPDF: () => false,
    getView: () => view,
    getProgressRange: () => range(pages[page]!),
    getProgressLocation: () => `page-${page}`,
    getConfig: () => config,
    updateConfig(patch) {
      configWrites.push(patch);
      const next: Record<string, unknown> = { ...config };
      for (const [key, value] of Object.entries(patch)) {
        if (value === undefined) delete next[key];
        else next[key] = value;
      }
      config = next as TTSBookConfig;
    },
    getBookId: () => 'remote-1',
    listCustomizations: async () => (options.remote ? [{ key: 'voice', ...options.remote }] : []),
    saveCustomization: async (bookId, entry) => void saved.push({ bookId, entry }),
    createController: () => {
      const c = new FakeController();
      c.voice = '';
      controllers.push(c);
      return c as unknown as WSTTSController;
    },
    textCursor: () =>
      ({
        fetchInitialText: async (_view: unknown, r: Range | null) => {
          const text = r ? r.toString() : pages[page]!;
          return text ? { text, cursor: { sectionIndex: 0, textOffset: 0 }, startSectionIndex: 0, startTextOffset: 0, lang: 'en' } : null;
        },
      }) as never,
    picker: () => ({ getVoice: () => pickerVoice, stopVoicePreview: () => {}, reportCurrentVoiceRecent: () => void recentReports.push(`picker ${pickerVoice?.id}`), getMultiRoleSelection: () => null }),
    reportRecentVoice: (v) => void recentReports.push(`run ${v.id}`),
    connection: { disconnect: vi.fn(), setHostOverride: vi.fn(), clearCache: vi.fn() },
    claimOutput: vi.fn(),
    multiRole: () => null,
    multiRoleTransform: () => undefined,
    setPendingMultiRole: () => {},
    refreshClones: async () => [],
    cacheSet: (key, value) => void cache.set(key, value),
    cacheRemove: (key) => void cache.delete(key),
    notify: (kind, key) => void notices.push(`${kind}:${key}`),
    report: vi.fn(),
    reportContext: async () => ({}),
    bookFacts: () => ({ bookId: 'remote-1' }),
  };
  const session = new ReadAloudSession(deps);
  session.attach();
  return {
    session,
    bus,
    deps,
    controllers,
    saved,
    notices,
    cache,
    configWrites,
    recentReports,
    view,
    config: () => config,
    setPickerVoice: (v: TTSVoice | null) => (pickerVoice = v),
  };
}

const settle = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
};

beforeEach(() => {
  vi.useFakeTimers();
  useTTSStore.setState({ speakStatus: 'stop', ttsPreload: false, ttsSentenceLoading: false, ttsEndpointProbing: false });
});
afterEach(() => {
  vi.useRealTimers();
  defaultVoiceFound = 'default-voice';
});

describe('opening', () => {
  it('opens in "start" without sound, and stays closed after close until play', async () => {
    const t = setup();
    await t.session.languageKnown();
    expect(useTTSStore.getState().speakStatus).toBe('start');
    expect(t.controllers).toHaveLength(0);

    await t.session.close();
    expect(t.config()?.ttsClosed).toBe(true);
    expect(t.cache.has(progressCacheKey('book-1'))).toBe(false);

    const next = setup({ config: t.config()! });
    await next.session.languageKnown();
    await settle(OPEN_WAIT);
    expect(useTTSStore.getState().speakStatus).toBe('stop');

    await next.session.togglePlay();
    await settle(400);
    expect(next.config()?.ttsClosed).toBeUndefined();
    expect(useTTSStore.getState().speakStatus).toBe('start');
    expect(next.controllers[0]?.state).toBe('playing');
  });

  it('a PDF, whose pages report no text range, opens in "start" all the same', async () => {
    const t = setup();
    t.deps.isPDF = () => true;
    t.deps.getProgressRange = () => null;
    await t.session.languageKnown();
    expect(useTTSStore.getState().speakStatus).toBe('start');
    expect(t.controllers).toHaveLength(0);
  });

  it('with no voice chosen (the picker not shown, none stored) the default voice of the book\'s language reads', async () => {
    const t = setup({ pages: ['Once <upon> a time.'] });
    t.deps.bookLang = () => 'en';
    t.setPickerVoice(null);
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(400);
    const c = t.controllers[0]!;
    expect(c.calls.filter((call) => call.startsWith('default') || call.startsWith('speak'))).toEqual([
      'default <speak xml:lang="en">Once &lt;upon&gt; a time.</speak>',
      'speak "Once <upon> a time." playing',
    ]);
    expect(c.voice).toBe('default-voice');
  });

  it('keeps a request made before the language is known and replays it', async () => {
    const t = setup();
    await t.bus.dispatch('ws-tts-speak', { bookKey: 'book-1', range: range('Early.'), autoPlay: true });
    expect(t.controllers).toHaveLength(0);
    await t.session.languageKnown();
    await settle(10);
    expect(t.controllers[0]?.calls).toContain('speak "Early." playing');
  });

  it('ignores requests for another book', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.bus.dispatch('ws-tts-speak', { bookKey: 'other', range: range('No.') });
    expect(t.controllers).toHaveLength(0);
  });
});

const OPEN_WAIT = 20 * 150;

describe('starting', () => {
  it('turns past image-only pages to the first page with text', async () => {
    const t = setup({ pages: ['', '  ', 'Text at last.'] });
    await t.session.languageKnown();
    const started = t.session.start(true);
    await settle(2000);
    await started;
    expect(t.view.next).toHaveBeenCalledTimes(2);
    expect(t.controllers[0]?.calls).toContain('speak "Text at last." playing');
  });

  it('answers the synchronous queries while reading', async () => {
    const t = setup();
    await t.session.languageKnown();
    expect(t.bus.dispatchSync('tts-is-speaking', { bookKey: 'book-1' })).toBe(false);
    await t.session.start(true);
    await settle(10);
    expect(t.bus.dispatchSync('tts-is-speaking', { bookKey: 'book-1' })).toBe(true);
    expect(t.bus.dispatchSync('tts-is-playing', { bookKey: 'book-1' })).toBe(true);
    expect(t.bus.dispatchSync('ws-tts-current-voice-ready', { bookKey: 'book-1' })).toBe(true);
  });

  it('a newer run ends an older one before it speaks', async () => {
    const t = setup();
    await t.session.languageKnown();
    let release!: () => void;
    t.session['voiceSync'] = new Promise<void>((r) => (release = r));
    const first = t.session.speak({ bookKey: 'book-1', range: range('First.'), autoPlay: true });
    const second = t.session.speak({ bookKey: 'book-1', range: range('Second.'), autoPlay: true });
    release();
    await Promise.all([first, second]);
    await settle(10);
    expect(t.controllers).toHaveLength(1);
    expect(t.controllers[0]?.calls.filter((c) => c.startsWith('speak'))).toEqual(['speak "Second." playing']);
  });

  it.each([
    [NO_VOICE_MESSAGE, 'reader_tts_no_system_voice'],
    [VOICE_GONE_MESSAGE, 'reader_tts_system_voice_gone'],
    [PLATFORM_FAILURE_MESSAGE, 'reader_tts_not_supported'],
  ])('a failing system voice (%s) leaves the busy display and says why', async (message, key) => {
    const t = setup();
    await t.session.languageKnown();
    t.deps.createController = () => {
      const c = new FakeController();
      c.speak = async () => {
        throw new Error(message);
      };
      return c as unknown as WSTTSController;
    };
    useTTSStore.setState({ ttsPreload: true });
    await t.session.speak({ bookKey: 'book-1', range: range('Hi there.'), autoPlay: true });
    await settle(10);
    expect(useTTSStore.getState().ttsPreload).toBe(false);
    expect(t.notices).toEqual([`modal:${key}`]);
  });
});

describe('PDF and multi-role runs', () => {
  it('a PDF page that is not ready ends the run; a page without text yet waits for its text', async () => {
    const t = setup({ pages: [''] });
    t.deps.isPDF = () => true;
    await t.session.languageKnown();
    const refuse = (e: { detail: { ready: boolean } }) => void (e.detail.ready = false);
    t.bus.on('pdf-reading-prepare', refuse);
    await t.session.speak({ bookKey: 'book-1', pdfCursor: { sectionIndex: 6, textOffset: 0 }, autoPlay: true });
    expect(t.controllers).toHaveLength(0);
    t.bus.off('pdf-reading-prepare', refuse);

    const started = t.session.speak({ bookKey: 'book-1', pdfCursor: { sectionIndex: 6, textOffset: 0 }, autoPlay: true });
    await settle(400);
    await started;
    expect(t.controllers[0]?.calls.some((c) => c.startsWith('speak'))).toBe(false);
    const replayed: unknown[] = [];
    t.bus.on('ws-tts-speak', (e) => void replayed.push(e.detail));
    await t.bus.dispatch('pdf-tts-markdown-cache-updated', { bookKey: 'book-1', pageIndex: 5 });
    expect(replayed).toEqual([]);
    void t.bus.dispatch('pdf-tts-markdown-cache-updated', { bookKey: 'book-1', pageIndex: 6 });
    await settle(400);
    expect(replayed).toEqual([expect.objectContaining({ pdfCursor: { sectionIndex: 6, textOffset: 0 } })]);
  });

  it('a selected plan reads on the multi-role host with its transform and the saved position', async () => {
    const t = setup({ config: { ttsLocation: { location: 'epubcfi(/6/2)', mark: '42' } } });
    const plan = { planType: 'SMART' as const, planId: 'p1', name: 'Plan', previewVoiceId: 'role-voice', previewVoiceLang: 'zh-CN' };
    const transform = vi.fn(() => async (text: string) => text);
    t.deps.multiRole = () => ({ host: 'wss://roles.test', batchSize: 1000, storedSelection: plan, pendingSelection: null });
    t.deps.multiRoleTransform = transform;
    let options: { batchSize?: unknown } = {};
    const create = t.deps.createController;
    t.deps.createController = (o) => ((options = o), create(o));
    await t.session.languageKnown();
    await t.session.speak({ bookKey: 'book-1', range: range('A line.'), autoPlay: true });
    await settle(10);
    expect(t.deps.connection.setHostOverride).toHaveBeenLastCalledWith('wss://roles.test');
    expect(options.batchSize).toBe(1000);
    expect(transform).toHaveBeenCalledWith(t.session.runId, expect.any(Function), 42);
    expect(t.controllers[0]?.voice).toBe('role-voice');
  });
});

describe('play, pause and voices', () => {
  it('a voice changed while paused restarts reading instead of resuming', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    await t.session.togglePlay();
    expect(t.controllers[0]?.state).toBe('paused');

    t.setPickerVoice(voice('b'));
    await t.session.voiceChange({ voice: voice('b'), playImmediate: false });
    await t.session.togglePlay();
    await settle(10);
    expect(t.controllers).toHaveLength(2);
    expect(t.controllers[0]?.calls).not.toContain('resume');
    expect(t.controllers[1]?.voice).toBe('engine-b');
    expect(t.controllers[1]?.state).toBe('playing');
  });

  it('an unchanged voice resumes the paused run', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    await t.session.togglePlay();
    await t.session.togglePlay();
    expect(t.controllers).toHaveLength(1);
    expect(t.controllers[0]?.calls.at(-1)).toBe('resume');
  });

  it('two voice changes within 2 s send one "voice" customisation, the second', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.voiceChange({ voice: voice('b'), playImmediate: false });
    await settle(1500);
    await t.session.voiceChange({ voice: voice('c'), playImmediate: false });
    await settle(1999);
    expect(t.saved).toEqual([]);
    await settle(1);
    expect(t.saved).toEqual([{ bookId: 'remote-1', entry: expect.objectContaining({ key: 'voice', value: 'engine-c' }) }]);
    expect(t.config()).toMatchObject({ ttsVoiceId: 'c', ttsVoiceEngine: 'engine-c' });
  });

  it('the service voice is taken when newer, the local one pushed when newer', async () => {
    const taken = setup({ config: { ttsVoiceEngine: 'engine-a', ttsVoiceUpdatedAt: 100 }, remote: { value: 'engine-z', updatedAt: 200 } });
    await taken.session.syncVoiceWithService();
    expect(taken.config()).toMatchObject({ ttsVoiceEngine: 'engine-z', ttsVoiceUpdatedAt: 200 });
    expect(taken.saved).toEqual([]);

    const pushed = setup({ config: { ttsVoiceEngine: 'engine-a', ttsVoiceUpdatedAt: 300 }, remote: { value: 'engine-z', updatedAt: 200 } });
    await pushed.session.syncVoiceWithService();
    expect(pushed.saved).toEqual([{ bookId: 'remote-1', entry: expect.objectContaining({ value: 'engine-a' }) }]);
  });
});

describe('the service\'s voice, recent voices and listening time', () => {
  it('a newer service voice reads, also when the picker chose before it came in, and is handed to the picker once', async () => {
    const t = setup({ config: { ttsVoiceId: 'a', ttsVoiceEngine: 'engine-a', ttsVoiceUpdatedAt: 100 }, remote: { value: 'engine-z', updatedAt: 200 } });
    const handed: unknown[] = [];
    t.deps.serverVoiceTaken = (v) => void handed.push(v);
    t.deps.startVoice = async (id) => (id === 'engine-z' ? voice('z') : null);
    await t.session.languageKnown();
    await t.session.syncVoiceWithService();
    expect(handed).toEqual([{ id: 'engine-z', updatedAt: 200 }]);
    await t.session.togglePlay();
    await settle(400);
    expect(t.controllers[0]?.voice).toBe('engine-z');

    // The picker takes it (its service step): the hand-over is withdrawn, the user's later choice stands.
    t.setPickerVoice(voice('z'));
    await t.session.voiceChange({ voice: voice('z'), playImmediate: false, serverUpdatedAt: 200 });
    expect(handed.at(-1)).toBeNull();
    expect(t.controllers).toHaveLength(1);
    expect(t.config()).toMatchObject({ ttsVoiceEngine: 'engine-z', ttsVoiceUpdatedAt: 200 });
  });

  it('the service voice arriving in the picker while another voice plays reads on with it', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(400);
    t.setPickerVoice(voice('z'));
    await t.session.voiceChange({ voice: voice('z'), playImmediate: false, serverUpdatedAt: 200 });
    await settle(400);
    expect(t.controllers).toHaveLength(2);
    expect(t.controllers[1]).toMatchObject({ voice: 'engine-z', state: 'playing' });
  });

  it('a run that starts reports its voice as recent: the picker\'s through the picker, else the voice read', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(400);
    expect(t.recentReports).toEqual(['picker a']);

    const closed = setup();
    closed.setPickerVoice(null);
    closed.deps.startVoice = async () => voice('s');
    await closed.session.languageKnown();
    await closed.session.togglePlay();
    await settle(400);
    expect(closed.recentReports).toEqual(['run s']);
  });

  it('play and pause of the session split the reading statistics into reading and listening', async () => {
    vi.setSystemTime(new Date(2026, 2, 5, 10, 0, 0));
    const t = setup({ bus: appEventBus });
    let stats = { updatedAt: 0, sideBar: null } as StatsConfig;
    const recorder = new ReadingStatsRecorder({
      bookKey: 'book-1',
      now: () => Date.now(),
      online: () => false,
      signedIn: () => true,
      book: () => ({ hash: 'h1', bookId: 'remote-1' }) as never,
      getConfig: () => stats,
      saveConfig: async (next) => void (stats = next),
      uploadIntervals: async () => {},
      reportFinished: async () => {},
      countGuest: async () => {},
      activityTarget: new EventTarget(),
      windowTarget: new EventTarget(),
    });
    try {
      await settle(5_000);
      await t.session.languageKnown();
      await t.session.togglePlay();
      await settle(30_000);
      await t.session.togglePlay();
      await settle(0);
      await recorder.idle();
      const intervals = Object.values(stats.readingIntervals ?? {}).flat();
      expect(intervals.map((i) => i.type)).toEqual(['1', '2']);
      expect(intervals[1]!.endTime - intervals[1]!.startTime).toBeGreaterThanOrEqual(30_000);
    } finally {
      recorder.stop();
      await t.session.dispose();
    }
  });
});

describe('a run with no picker to ask', () => {
  const catalogue: TTSVoice[] = [
    { id: '2001', name: '晓晓', voiceEngine: 'engine-2001', lang: 'zh-CN' },
    { id: '1001', name: 'Ava', voiceEngine: 'engine-1001', lang: 'en-US' },
    { id: '1002', name: 'Ben', voiceEngine: 'engine-1002', lang: 'en-US' },
  ];
  const systemVoice: TTSVoice = { id: 'sys-en', voiceURI: 'sys-en', name: 'System English', lang: 'en-US', localService: true };
  const remote = { value: 'engine-1002', updatedAt: 200 };

  it.each([
    ['the first voice of the book language', { edge: catalogue }, 'engine-1001', false],
    ['the book\'s stored voice', { edge: catalogue, config: { ttsVoiceId: 'engine-1002' } }, 'engine-1002', false],
    ['the service\'s voice for the book, settled first', { edge: catalogue, remote }, 'engine-1002', false],
    ['a stored voice of another language: the book language\'s first', { edge: catalogue, config: { ttsVoiceId: 'engine-2001' } }, 'engine-1001', false],
    ['no service voices: a system voice of the book language', { edge: [], web: [systemVoice] }, 'sys-en', true],
    ['no voice of the book language: none, the built-in voices choose by the text', { edge: [], web: [systemVoice], lang: 'zh' }, '', false],
  ])('a "Listen" with the panel closed reads with %s', async (_name, given: { edge: TTSVoice[]; web?: TTSVoice[]; config?: TTSBookConfig; remote?: typeof remote; lang?: string }, expected, native) => {
    useTTSVoiceListStore.getState().clear();
    useTTSVoiceListStore.getState().setVoices({ edgeVoices: given.edge, webVoices: given.web ?? [] });
    useVoiceStore.setState({ voices: [], isInitialized: true });
    useTTSStore.getState().setBookLang('book-1', given.lang ?? 'en', false);
    if (given.lang === 'zh') defaultVoiceFound = '';
    const t = setup({ config: given.config, remote: given.remote });
    t.deps.picker = () => null;
    t.deps.startVoice = (stored) => runStartVoice('book-1', stored);
    await t.session.languageKnown();
    await t.bus.dispatch('ws-tts-speak', { bookKey: 'book-1', range: range('Listen to this.'), autoPlay: true, highlight: true });
    await settle(10);
    const c = t.controllers[0]!;
    expect([c.voice, c.native]).toEqual([expected, native]);
    expect(c.calls.indexOf(`voice ${expected}`)).toBeLessThan(c.calls.findIndex((call) => call.startsWith('speak') && call.endsWith('playing')));
  });

  it('keeps the built-in voice a client chose while the speech service cannot be used', async () => {
    for (const unusable of [false, true]) {
      const t = setup({ remote: { value: 'engine-z', updatedAt: 200 } });
      await t.session.syncVoiceWithService();
      await t.session.languageKnown();
      await t.session.togglePlay();
      await settle(10);
      const c = t.controllers[0]!;
      Object.assign(c, { ttsEdgeClientInitFailed: unusable });
      c.calls = [];
      await t.bus.dispatch('initVoiceId', { voiceId: 'sys-en' });
      await settle(10);
      expect(c.calls.includes('voice engine-z')).toBe(!unusable);
    }
  });

  it.each([
    [true, true],
    [false, false],
  ])('play with no voice chosen and built-in voices %s: resumes %s', async (native, resumes) => {
    defaultVoiceFound = '';
    const t = setup();
    t.setPickerVoice(null);
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(400);
    await t.session.togglePlay();
    const c = t.controllers[0]!;
    expect(c.state).toBe('paused');
    c.native = native;
    c.calls = [];
    await t.session.togglePlay();
    await settle(10);
    expect(c.calls.includes('resume')).toBe(resumes);
  });

  it.each([
    [true, 1],
    [false, 2],
  ])('a paused run whose service voice the built-in voices stand in for (%s) resumes rather than restarts: %s runs', async (standsIn, runs) => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(400);
    await t.session.togglePlay();
    const c = t.controllers[0]!;
    Object.assign(c, { native: true, voice: 'sys-en', readsInPlaceOf: (id: string) => standsIn && id === 'engine-a' });
    await t.session.togglePlay();
    await settle(400);
    expect(t.controllers).toHaveLength(runs);
  });

  it('a picker that has chosen is asked, not the lists', async () => {
    const t = setup();
    const startVoice = vi.fn(async () => voice('z'));
    t.deps.startVoice = startVoice;
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    expect(t.controllers[0]?.voice).toBe('engine-a');
    expect(startVoice).not.toHaveBeenCalled();
  });
});

describe('rate and navigation', () => {
  it('stores and applies a rate once, 500 ms after the last change', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    const c = t.controllers[0]!;
    c.calls.length = 0;
    t.session.setRate(1.2);
    await settle(200);
    t.session.setRate(1.5);
    await settle(499);
    expect(t.configWrites.filter((w) => 'ttsRate' in w)).toEqual([]);
    await settle(1);
    expect(t.configWrites.filter((w) => 'ttsRate' in w)).toEqual([{ ttsRate: 1.5 }]);
    expect(c.calls).toEqual(['webStop', 'rate 1.5', 'webStart']);
  });

  it('previous/next: refused while busy, at most once per 300 ms', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    const c = t.controllers[0]!;
    useTTSStore.setState({ ttsSentenceLoading: true });
    await t.session.navigate('next');
    expect(t.notices).toEqual(['warning:reader_tts_loading_retry']);
    useTTSStore.setState({ ttsPreload: false, ttsSentenceLoading: false });
    await t.session.navigate('next');
    await t.session.navigate('next');
    await settle(300);
    await t.session.navigate('prev');
    expect(c.calls.filter((x) => x === 'forward' || x === 'back')).toEqual(['forward', 'back']);
  });
});

describe('the end of reading', () => {
  it.each([
    [{ isEnd: true }, 'success:reader_tts_book_finished'],
    [{ isEnd: false }, 'error:reader_tts_loading_too_long_retry'],
  ])('book finished %j', async (detail, notice) => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    await t.bus.dispatch('ws-tts-book-finished', { bookKey: 'book-1', ...detail });
    expect(t.notices).toEqual([notice]);
    expect(t.controllers[0]?.calls).toContain('kill');
    expect(useTTSStore.getState().speakStatus).toBe('stop');
  });

  it('a fatal stream error is reported, shown and ends the run', async () => {
    const t = setup();
    await t.session.languageKnown();
    await t.session.togglePlay();
    await settle(10);
    await t.bus.dispatch('ws-tts-fatal-error', { error: 'TTS API error: 10001', messageKey: 'reader_tts_service_error' });
    expect(t.deps.report).toHaveBeenCalledWith('TTS_FAILED', expect.objectContaining({ bookId: 'remote-1', errorMsg: 'TTS API error: 10001' }));
    expect(t.notices).toEqual(['error:reader_tts_service_error']);
    expect(t.bus.dispatchSync('tts-is-speaking', { bookKey: 'book-1' })).toBe(false);
    expect(t.deps.connection.disconnect).toHaveBeenCalled();
  });

  it('a highlighted sentence keeps the progress key of the book', async () => {
    const t = setup();
    (t.view as unknown as { getCFI: () => string }).getCFI = () => 'epubcfi(/6/4!/4/2)';
    await t.bus.dispatch('tts-highlight-sentence', { bookKey: 'book-1', sectionIndex: 1, range: range('x') });
    expect(t.cache.get(progressCacheKey('book-1'))).toEqual({ cfi: 'epubcfi(/6/4!/4/2)', timestamp: expect.any(Number) });
  });
});
