// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';

const ownFrame = { name: 'book frame' };
vi.mock('../store/viewers.ts', () => ({
  useViewersStore: { getState: () => ({ viewers: { k1: { isOwnSource: (source: unknown) => source === ownFrame } } }) },
}));

const { TOUR_CACHE_KEY, useAssistantTourStore } = await import('./tour.ts');
const { useBarsStore } = await import('../store/bars.ts');

const tour = () => useAssistantTourStore.getState();
const relay = (type: string, source: unknown, bookKey = 'k1') =>
  window.dispatchEvent(new MessageEvent('message', { data: { type, bookKey }, source: source as Window }));

describe('the renaming tour', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => {
    tour().end();
    vi.useRealTimers();
  });

  test('marks itself seen at once, shows the button after 2000 ms and the hint after 3150 ms, holding the bars; never twice', () => {
    expect(tour().start('k1')).toBe(true);
    expect(JSON.parse(localStorage.getItem('defaultLocalCache')!)[TOUR_CACHE_KEY]).toBe(true);
    expect(tour().stage).toBe('waiting');
    expect(useBarsStore.getState().tourBookKey).toBe('k1');
    vi.advanceTimersByTime(1999);
    expect(tour().stage).toBe('waiting');
    vi.advanceTimersByTime(1);
    expect(tour().stage).toBe('button');
    vi.advanceTimersByTime(1149);
    expect(tour().stage).toBe('button');
    vi.advanceTimersByTime(1);
    expect(tour().stage).toBe('hint');
    tour().end();
    expect(useBarsStore.getState().tourBookKey).toBeNull();
    expect(tour().start('k1')).toBe(false);
    expect(tour().stage).toBeNull();
  });

  test('a press in the window ends it, and no timer brings it back', () => {
    tour().start('k1');
    window.dispatchEvent(new Event('pointerdown'));
    expect(tour().stage).toBeNull();
    vi.advanceTimersByTime(5000);
    expect(tour().stage).toBeNull();
  });

  test.each([
    ['a mouse-up from the book frame', 'iframe-mouseup', ownFrame, 'k1', null],
    ['a click from the book frame', 'iframe-single-click', ownFrame, 'k1', null],
    ['a touch from the book frame', 'iframe-touchstart', ownFrame, 'k1', null],
    ['a wheel from the book frame', 'iframe-wheel', ownFrame, 'k1', 'waiting'],
    ['a click from another window', 'iframe-single-click', { name: 'stranger' }, 'k1', 'waiting'],
    ['a click of another book', 'iframe-single-click', ownFrame, 'k2', 'waiting'],
  ])('%s', (_name, type, source, bookKey, stage) => {
    tour().start('k1');
    relay(type, source, bookKey);
    expect(tour().stage).toBe(stage);
  });
});
