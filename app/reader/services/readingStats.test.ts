import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appEventBus, AppEvents } from '@/core/events';
import type { ShelfBook } from '@/core/db';
import { applyGuestChange } from './guestStatistics.ts';
import { IDLE_MS, ReadingStatsRecorder, TICK_MS, dayKey, type IntervalDot, type StatsConfig } from './readingStats.ts';

const START = new Date(2026, 2, 5, 10, 0, 0).getTime();

function setup({ signedIn = true, online = true, config = {} as StatsConfig, failUploads = false } = {}) {
  const state = {
    online,
    config: structuredClone(config) as StatsConfig,
    uploads: [] as IntervalDot[][],
    finishes: [] as string[],
    guest: [] as unknown[],
  };
  const activity = new EventTarget();
  const win = new EventTarget();
  const recorder = new ReadingStatsRecorder({
    bookKey: 'k1',
    now: () => Date.now(),
    online: () => state.online,
    signedIn: () => signedIn,
    book: () => ({ hash: 'h1', bookId: 'b1', sourceBookId: 'src1' }) as ShelfBook,
    getConfig: () => state.config,
    saveConfig: async (next) => {
      state.config = next;
    },
    uploadIntervals: async (dots) => {
      if (failUploads || !state.online) throw new Error('offline');
      state.uploads.push(dots);
    },
    reportFinished: async (id) => {
      if (!state.online) throw new Error('offline');
      state.finishes.push(id);
    },
    countGuest: async (change) => {
      state.guest.push(change);
    },
    activityTarget: activity,
    windowTarget: win,
  });
  const intervals = () => Object.values(state.config.readingIntervals ?? {}).flat();
  const settle = async () => {
    await vi.advanceTimersByTimeAsync(0);
    await recorder.idle();
    await vi.advanceTimersByTimeAsync(0);
    await recorder.idle();
  };
  return { state, recorder, activity, win, intervals, settle };
}

const progress = (fraction: number, bookKey = 'k1') => appEventBus.dispatch(AppEvents.bookProgressChange, { bookKey, detail: { fraction } });

describe('reading intervals', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(START);
  });
  afterEach(() => vi.useRealTimers());

  it('closes an interval every two minutes and uploads it in whole seconds under its start day', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(TICK_MS);
    expect(t.intervals()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(TICK_MS);
    await t.settle();
    expect(t.state.config.readingIntervals).toEqual({
      [dayKey(START)]: [{ startTime: START, endTime: START + 2 * TICK_MS, type: '1', s1: 1, s2: 0 }],
    });
    expect(t.state.uploads).toEqual([[{ bookId: 'src1', startTime: START / 1000, endTime: START / 1000 + 120 }]]);
    t.recorder.stop();
  });

  it('splits reading and listening on the play state and keeps the idle timer off while playing', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(30_000);
    await appEventBus.dispatch(AppEvents.ttsPlayState, { playing: true });
    await appEventBus.dispatch(AppEvents.ttsPlayState, { playing: true }); // unchanged: no split
    // no activity for longer than the idle time-out, yet listening goes on
    await vi.advanceTimersByTimeAsync(IDLE_MS + TICK_MS);
    await appEventBus.dispatch(AppEvents.ttsPlayState, { playing: false });
    await t.settle();
    const types = t.intervals().map((i) => i.type);
    expect(types[0]).toBe('1');
    expect(types.slice(1)).toEqual(Array(types.length - 1).fill('2'));
    const listened = t.intervals().filter((i) => i.type === '2');
    expect(listened.at(-1)!.endTime - listened[0]!.startTime).toBe(IDLE_MS + TICK_MS);
    t.recorder.stop();
  });

  it('stops counting when idle and starts a new interval at the next activity', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(IDLE_MS);
    await t.settle();
    const before = t.intervals();
    expect(before.at(-1)!.endTime).toBe(START + IDLE_MS);
    await vi.advanceTimersByTimeAsync(10 * TICK_MS); // idle: nothing recorded
    await t.settle();
    expect(t.intervals()).toHaveLength(before.length);
    const back = Date.now();
    t.activity.dispatchEvent(new Event('keydown'));
    await vi.advanceTimersByTimeAsync(2 * TICK_MS);
    await t.settle();
    expect(t.intervals().at(-1)).toMatchObject({ startTime: back, endTime: back + 2 * TICK_MS });
    t.recorder.stop();
  });

  it('counts input relayed from the book document as activity, not that of another book', async () => {
    const t = setup();
    const relayed = (bookKey: string) => t.win.dispatchEvent(new MessageEvent('message', { data: { type: 'iframe-keydown', bookKey } }));
    await vi.advanceTimersByTimeAsync(IDLE_MS - 1000);
    relayed('k1');
    await vi.advanceTimersByTimeAsync(IDLE_MS - 1000);
    relayed('other');
    await vi.advanceTimersByTimeAsync(2000);
    await t.settle();
    // idle only after the book's own input stopped for the full time-out
    expect(t.intervals().at(-1)!.endTime).toBe(START + 2 * IDLE_MS - 1000);
    t.recorder.stop();
  });

  it('records nothing under a second unless forced, and the forced close on leaving', async () => {
    const t = setup();
    await vi.advanceTimersByTimeAsync(500);
    t.recorder.stop();
    await t.settle();
    expect(t.intervals()).toEqual([expect.objectContaining({ startTime: START, endTime: START + 500 })]);
    await vi.advanceTimersByTimeAsync(5 * TICK_MS);
    expect(t.intervals()).toHaveLength(1);
  });

  it('keeps offline intervals and uploads them in one request when the network returns', async () => {
    const t = setup({ online: false });
    await vi.advanceTimersByTimeAsync(6 * TICK_MS);
    await t.settle();
    expect(t.intervals().map((i) => i.s1)).toEqual([0, 0, 0]);
    t.state.online = true;
    t.win.dispatchEvent(new Event('online'));
    await t.settle();
    expect(t.state.uploads).toHaveLength(1);
    expect(t.state.uploads[0]).toHaveLength(3);
    expect(t.intervals().map((i) => i.s1)).toEqual([1, 1, 1]);
    t.recorder.stop();
  });

  it('a failed upload leaves the interval pending, silently', async () => {
    const t = setup({ failUploads: true });
    await vi.advanceTimersByTimeAsync(2 * TICK_MS);
    await t.settle();
    expect(t.intervals().map((i) => i.s1)).toEqual([0]);
    t.recorder.stop();
  });

  it('uploads intervals left pending by an earlier session when the book opens', async () => {
    const pending = { startTime: START - 5000, endTime: START - 1000, type: '2' as const, s1: 0 as const, s2: 0 as const };
    const t = setup({ config: { readingIntervals: { [dayKey(START)]: [pending] } } as StatsConfig });
    await t.settle();
    expect(t.state.uploads).toEqual([[{ bookId: 'src1', startTime: (START - 5000) / 1000, endTime: (START - 1000) / 1000 }]]);
    t.recorder.stop();
  });

  it('reports the finish once, also when the end is reached again', async () => {
    const t = setup();
    await progress(0.5);
    await progress(1);
    await progress(1);
    await t.settle();
    expect(t.state.finishes).toEqual(['src1']);
    expect(t.state.config.finishedRead).toEqual({ value: 1, s1: 1, s2: 0 });
    t.recorder.stop();
    const again = setup({ config: t.state.config });
    await progress(1);
    await again.settle();
    expect(again.state.finishes).toEqual([]);
    again.recorder.stop();
  });

  it('reports an offline finish on the next online', async () => {
    const t = setup({ online: false });
    await progress(1);
    await t.settle();
    expect(t.state.config.finishedRead).toEqual({ value: 1, s1: 0, s2: 0 });
    t.state.online = true;
    t.win.dispatchEvent(new Event('online'));
    await t.settle();
    expect(t.state.finishes).toEqual(['src1']);
    expect(t.state.config.finishedRead?.s1).toBe(1);
    t.recorder.stop();
  });

  it('counts a guest in minutes and ids, with no intervals', async () => {
    const t = setup({ signedIn: false });
    await vi.advanceTimersByTimeAsync(2 * TICK_MS);
    await progress(1);
    await progress(1);
    t.recorder.countQuestion('m7');
    t.recorder.stop();
    await t.settle();
    expect(t.intervals()).toEqual([]);
    expect(t.state.uploads).toEqual([]);
    expect(t.state.guest).toEqual([
      { list: 'readingBooks', id: 'b1' },
      { minutes: 1 },
      { minutes: 1 },
      { list: 'finishedBooks', id: 'b1' },
      { list: 'questions', id: 'm7' },
    ]);
  });
});

describe('guest counts', () => {
  const now = new Date(2026, 2, 5, 9).getTime();
  it.each([
    ['creates the day with the target', null, '2026-03-05', { minutes: 1 }, { readingTime: 1, targetReadingTime: 30, readingBooks: '' }],
    ['adds minutes', { day: '2026-03-05', readingTime: 4 }, '2026-03-05', { minutes: 1 }, { readingTime: 5 }],
    ['adds an id once', { day: '2026-03-05', readingTime: 0, notes: 'n1' }, '2026-03-05', { list: 'notes', id: 'n1' }, { notes: 'n1' }],
    ['appends a new id', { day: '2026-03-05', readingTime: 0, questions: 'q1' }, '2026-03-05', { list: 'questions', id: 'q2' }, { questions: 'q1,q2' }],
  ] as const)('%s', (_name, existing, day, change, expected) => {
    const current = existing ? { startDay: existing.day, endDay: existing.day, dailyStats: [{ readingBooks: '', finishedBooks: '', questions: '', notes: '', ...existing }] } : null;
    const next = applyGuestChange(current as never, day, change as never, now);
    expect(next.dailyStats.find((d) => d.day === day)).toMatchObject(expected);
  });

  it('keeps the day range and the first use', () => {
    const first = applyGuestChange(null, '2026-03-05', { list: 'readingBooks', id: 'b1' }, now);
    expect(first.useStatisticFunTime).toBe(Math.floor(now / 1000));
    const later = applyGuestChange(first, '2026-03-01', { list: 'readingBooks', id: 'b2' }, now + 5000);
    expect(later).toMatchObject({ startDay: '2026-03-01', endDay: '2026-03-05', useStatisticFunTime: Math.floor(now / 1000) });
    expect(later.dailyStats).toHaveLength(2);
  });
});
