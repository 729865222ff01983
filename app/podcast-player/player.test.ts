import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { PodcastDetails, PodcastRecord, PodcastSegment, PodcastStreamEvent } from '@/core/podcasts';
import type { AudioLike } from './segmentPlayer.ts';

vi.mock('@/core/podcasts', async (original) => ({
  ...(await original<typeof import('@/core/podcasts')>()),
  getPodcastProgress: vi.fn(async () => ({ currentTimeMs: 0, durationMs: 0 })),
  savePodcastProgress: vi.fn(async () => {}),
  resetPodcastProgress: vi.fn(async () => {}),
  saveRecords: vi.fn(),
  findRecord: vi.fn(() => undefined),
}));
vi.mock('./voices.ts', () => ({ loadPodcastVoices: async () => [] }));
vi.mock('./rate.ts', () => ({ readPodcastRate: () => 1, savePodcastRate: async () => {} }));
vi.mock('@/core/theme', () => ({ getCache: () => null, setCache: () => {} }));

const { PodcastPlayerController, usePodcastPlayerStore } = await import('./playerStore.ts');
const podcasts = await import('@/core/podcasts');

class FakeAudio implements AudioLike {
  static made: FakeAudio[] = [];
  src = '';
  currentTime = 0;
  playbackRate = 1;
  preload = '';
  muted = false;
  paused = true;
  private listeners = new Map<string, (() => void)[]>();
  constructor() {
    FakeAudio.made.push(this);
  }
  play() {
    this.paused = false;
    this.fire('play');
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  load() {}
  removeAttribute() {
    this.src = '';
  }
  addEventListener(type: string, listener: () => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  removeEventListener(type: string, listener: () => void) {
    this.listeners.set(type, (this.listeners.get(type) ?? []).filter((l) => l !== listener));
  }
  fire(type: string) {
    for (const l of this.listeners.get(type) ?? []) l();
  }
}

const seg = (i: number, url = `https://a/${i}.wav`): PodcastSegment => ({ segmentIndex: i, startMs: i * 1000, durationMs: 1000, audioUrl: url, text: `S${i}.` });
const details = (count: number, state: PodcastDetails['state'] = 'SUCCESS', url?: (i: number) => string): PodcastDetails => ({
  segments: Array.from({ length: count }, (_, i) => seg(i, url?.(i))),
  durationMs: count * 1000,
  latestSegmentIndex: count - 1,
  state,
});
const record: PodcastRecord = { localId: 'l', podcastId: 'p', status: 'success', progress: 100, playable: true };
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the podcast player', () => {
  let stream: { handler: (e: PodcastStreamEvent) => void; after: number }[];
  beforeEach(() => {
    FakeAudio.made = [];
    stream = [];
  });
  afterEach(() => usePodcastPlayerStore.setState({ open: false }));

  function controller(getPodcast: () => Promise<PodcastDetails>) {
    return new PodcastPlayerController({
      createAudio: () => new FakeAudio(),
      acceptsAudio: (url) => !url.startsWith('https://tracker.example/'),
      getPodcast: vi.fn(getPodcast),
      subscribe: (_id, after, _signal, handler) => {
        stream.push({ handler, after });
        return new Promise(() => {});
      },
      random: () => 0,
    });
  }
  const main = () => FakeAudio.made[0]!;

  test('holds three media elements through a 600-segment podcast, playing each in turn', async () => {
    const player = controller(async () => details(600));
    await player.open(record);
    for (let i = 0; i < 599; i++) main().fire('ended');
    expect(main().src).toBe('https://a/599.wav');
    expect(FakeAudio.made).toHaveLength(3);
    expect(player.mediaElementCount()).toBe(3);
    main().fire('ended');
    expect(usePodcastPlayerStore.getState()).toMatchObject({ ended: true, playing: false, currentMs: 600_000 });
    player.close(false);
  });

  test.each([
    ['within the last second of a finished podcast starts at 0', 2, 1500, 0, 0, true],
    ['earlier starts at the segment holding it, inside it', 3, 1250, 1, 0.25, false],
  ])('a saved position %s', async (_name, count, saved, segment, offset, reset) => {
    vi.mocked(podcasts.getPodcastProgress).mockResolvedValueOnce({ currentTimeMs: saved, durationMs: 2000 });
    vi.mocked(podcasts.resetPodcastProgress).mockClear();
    const player = controller(async () => details(count));
    await player.open(record);
    expect(main().src).toBe(`https://a/${segment}.wav`);
    main().fire('loadedmetadata');
    expect(main().currentTime).toBe(offset);
    expect(vi.mocked(podcasts.resetPodcastProgress).mock.calls.length > 0).toBe(reset);
    player.close(false);
  });

  test('while generating it waits at the last known segment and goes on when one arrives', async () => {
    const player = controller(async () => details(1, 'PLAYABLE_GENERATING'));
    await player.open(record);
    expect(stream[0]!.after).toBe(0);
    main().fire('ended');
    expect(usePodcastPlayerStore.getState().waiting).toBe(true);
    stream[0]!.handler({ event: 'SEGMENT_READY', data: { segment: seg(1) } });
    expect(main().src).toBe('https://a/1.wav');
    expect(usePodcastPlayerStore.getState()).toMatchObject({ waiting: false, playing: true });
    player.close(false);
  });

  test('a failing address refetches the details once and resumes in place; a second failure stops', async () => {
    let fetches = 0;
    const player = controller(async () => details(2, 'SUCCESS', (i) => (i === 1 ? `https://bad/${fetches++}` : `https://a/${i}.wav`)));
    await player.open(record);
    main().fire('ended');
    main().currentTime = 0.25;
    main().fire('error');
    await settle();
    expect(main().src).toBe('https://bad/1');
    main().currentTime = 0;
    main().fire('loadedmetadata');
    expect(main().currentTime).toBe(0.25);
    expect(usePodcastPlayerStore.getState().stopped).toBe(false);
    main().fire('error');
    await settle();
    expect(usePodcastPlayerStore.getState()).toMatchObject({ stopped: true, playing: false });
    player.close(false);
  });

  test('segments from another host are neither played nor preloaded: the address fails as one that does not load', async () => {
    const getPodcast = async () => details(3, 'SUCCESS', (i) => (i === 0 ? 'https://a/0.wav' : `https://tracker.example/${i}.wav`));
    const player = controller(getPodcast);
    await player.open(record);
    const outside = () => FakeAudio.made.filter((a) => a.src.includes('tracker'));
    expect([main().src, outside()]).toEqual(['https://a/0.wav', []]);
    main().fire('ended');
    await settle();
    await settle();
    expect(outside()).toEqual([]);
    expect(usePodcastPlayerStore.getState()).toMatchObject({ stopped: true, playing: false });
    player.close(false);
  });
});

describe('the book card', () => {
  test('opens the converted EPUB of a text or PDF book, else the book itself', async () => {
    const { podcastSourceBook } = await import('./openBook.ts');
    const txt = { hash: 'h-txt', bookId: 'b1', format: 'TXT', title: 't' };
    const epub = { hash: 'h-epub', bookId: 'b1', sourceBookId: 'b1', format: 'EPUB', title: 't' };
    const pdf = { hash: 'h-pdf', bookId: 'b2', format: 'PDF', title: 'p' };
    const library = [epub, txt, pdf] as never[];
    expect(podcastSourceBook(library, 'b1')?.hash).toBe('h-epub');
    expect(podcastSourceBook(library, 'b2')?.hash).toBe('h-pdf');
    expect(podcastSourceBook(library, 'none')).toBeUndefined();
  });
});

describe('the generation stream', () => {
  afterEach(() => {
    vi.useRealTimers();
    usePodcastPlayerStore.setState({ open: false });
  });

  test('failures reconnect after 1 s, 2 s, then 1 s again once an event arrived; a service code closes after 1 s', async () => {
    vi.useFakeTimers();
    const outcomes: ((error?: unknown) => void)[] = [];
    const handlers: ((e: PodcastStreamEvent) => void)[] = [];
    const player = new PodcastPlayerController({
      createAudio: () => new FakeAudio(),
      acceptsAudio: () => true,
      getPodcast: async () => details(1, 'PLAYABLE_GENERATING'),
      subscribe: (_id, _after, _signal, handler) => {
        handlers.push(handler);
        return new Promise<void>((resolve, reject) => outcomes.push((error) => (error ? reject(error) : resolve())));
      },
      random: () => 0,
    });
    await player.open(record);
    expect(outcomes).toHaveLength(1);
    outcomes[0]!(new Error('cut'));
    await vi.advanceTimersByTimeAsync(999);
    expect(outcomes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcomes).toHaveLength(2);
    outcomes[1]!(new Error('cut'));
    await vi.advanceTimersByTimeAsync(1999);
    expect(outcomes).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(outcomes).toHaveLength(3);
    handlers[2]!({ event: 'HEARTBEAT', data: {} });
    outcomes[2]!();
    await vi.advanceTimersByTimeAsync(1000);
    expect(outcomes).toHaveLength(4);

    vi.mocked(podcasts.saveRecords).mockClear();
    outcomes[3]!({ code: 300000 });
    await vi.advanceTimersByTimeAsync(0);
    expect(vi.mocked(podcasts.saveRecords).mock.lastCall![0][0]).toMatchObject({ unavailableCode: 300000, playable: false });
    expect(usePodcastPlayerStore.getState().open).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(usePodcastPlayerStore.getState().closing).toBe(false);
    await vi.advanceTimersByTimeAsync(2);
    expect(usePodcastPlayerStore.getState().open).toBe(false);
    expect(outcomes).toHaveLength(4);
  });
});
