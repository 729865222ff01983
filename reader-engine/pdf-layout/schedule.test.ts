import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { PageRender } from './page-render.ts';
import { keepAliveSet, renderDelay } from './schedule.ts';

describe('keep-alive set', () => {
  test.each<[string, number, number, number | null, number[], number[]]>([
    ['the current page and its neighbours', 300, 150, null, [], [149, 150, 151]],
    ['and the reading page with its own', 300, 150, 40, [], [39, 40, 41, 149, 150, 151]],
    ['overlapping neighbourhoods once', 300, 10, 11, [], [9, 10, 11, 12]],
    ['clipped at the first page', 300, 0, null, [], [0, 1]],
    ['clipped at the last page', 300, 299, 299, [], [298, 299]],
    ['the current spread too', 300, 10, null, [10, 11], [9, 10, 11]],
    ['a spread past the end is dropped', 3, 2, null, [2, 3], [1, 2]],
    ['a reading page that is no integer is ignored', 300, 5, Number.NaN, [], [4, 5, 6]],
  ])('%s', (_name, count, current, reading, spread, expected) => {
    expect([...keepAliveSet(count, current, reading, spread)].sort((a, b) => a - b)).toEqual(expected);
  });
});

describe('render delay', () => {
  test.each<[string, number, number, number | null, boolean, number]>([
    ['a page never drawn: at once', 7, 3, null, false, 0],
    ['the current page', 3, 3, null, true, 180],
    ['the reading page counts as near', 9, 3, 9, true, 180],
    ['one page away', 4, 3, null, true, 300],
    ['two pages away', 1, 3, null, true, 380],
    ['the nearer of current and reading page', 12, 3, 10, true, 380],
  ])('%s', (_name, page, current, reading, rendered, expected) => {
    expect(renderDelay(page, current, reading, rendered)).toBe(expected);
  });
});

describe('page renders', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  /** A page whose renders finish only when told, recording overlap. */
  function page() {
    const log: string[] = [];
    const finish: (() => void)[] = [];
    let running = 0;
    let overlapped = false;
    const render = new PageRender({
      render: (scale) => {
        log.push(`render ${scale}`);
        overlapped ||= ++running > 1;
        return new Promise<void>((resolve) => finish.push(() => (running--, resolve())));
      },
      stretch: (factor) => log.push(`stretch ${factor}`),
    });
    const done = async () => {
      finish.shift()?.();
      await vi.advanceTimersByTimeAsync(0);
    };
    return { render, log, done, overlapped: () => overlapped };
  }

  test('the first render starts at once; a new scale stretches at once and renders after the delay', async () => {
    const p = page();
    p.render.request(1, 180);
    await vi.advanceTimersByTimeAsync(0);
    expect(p.log).toEqual(['render 1']);
    await p.done();
    expect(p.render.renderedScale).toBe(1);

    p.render.request(2, 180);
    expect(p.log.at(-1)).toBe('stretch 2');
    await vi.advanceTimersByTimeAsync(179);
    expect(p.log.at(-1)).toBe('stretch 2');
    await vi.advanceTimersByTimeAsync(1);
    expect(p.log.at(-1)).toBe('render 2');
  });

  test('scales asked for during a delay restart it; only the last one is drawn', async () => {
    const p = page();
    p.render.request(1, 0);
    await vi.advanceTimersByTimeAsync(0);
    await p.done();
    p.render.request(1.5, 300);
    await vi.advanceTimersByTimeAsync(200);
    p.render.request(2, 300);
    await vi.advanceTimersByTimeAsync(299);
    expect(p.log.filter((l) => l.startsWith('render'))).toEqual(['render 1']);
    await vi.advanceTimersByTimeAsync(1);
    expect(p.log.filter((l) => l.startsWith('render'))).toEqual(['render 1', 'render 2']);
    expect(p.log.filter((l) => l.startsWith('stretch'))).toEqual(['stretch 1.5', 'stretch 2']);
  });

  test('a render never overlaps the running one: the pending scale follows it', async () => {
    const p = page();
    p.render.request(1, 0);
    await vi.advanceTimersByTimeAsync(0);
    p.render.request(2, 180); // while the first render runs
    p.render.request(3, 180);
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.log).toEqual(['render 1']);
    await p.done();
    expect(p.log).toEqual(['render 1', 'render 3']);
    await p.done();
    expect(p.render.renderedScale).toBe(3);
    expect(p.overlapped()).toBe(false);

    p.render.request(4, 180);
    await vi.advanceTimersByTimeAsync(180);
    p.render.request(5, 180); // the timer fires while render 4 runs
    await vi.advanceTimersByTimeAsync(180);
    expect(p.log.filter((l) => l.startsWith('render'))).toEqual(['render 1', 'render 3', 'render 4']);
    await p.done();
    expect(p.log.at(-1)).toBe('render 5');
    expect(p.overlapped()).toBe(false);
  });

  test('the same scale again draws nothing; a stopped page draws nothing more', async () => {
    const p = page();
    p.render.request(1, 0);
    await vi.advanceTimersByTimeAsync(0);
    await p.done();
    p.render.request(1, 180);
    p.render.request(2, 180);
    p.render.stop();
    await vi.advanceTimersByTimeAsync(1000);
    expect(p.log).toEqual(['render 1', 'stretch 2']);
  });

  test('a failed render is logged and the same scale is drawn when asked again', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const render = vi.fn().mockRejectedValueOnce(new Error('boom')).mockResolvedValue(undefined);
    const p = new PageRender({ render, stretch: () => {} });
    p.request(1, 0);
    await vi.advanceTimersByTimeAsync(0);
    expect(error).toHaveBeenCalledWith('PDF page render failed:', expect.any(Error));
    expect([p.renderedScale, p.rendering]).toEqual([0, false]);
    p.request(1, 180);
    await vi.advanceTimersByTimeAsync(0);
    expect(render).toHaveBeenCalledTimes(2);
    expect(p.renderedScale).toBe(1);
    error.mockRestore();
  });
});
