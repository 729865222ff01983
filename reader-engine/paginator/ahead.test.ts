import { describe, expect, test, vi } from 'vitest';
import type { Section } from '../model/index.ts';
import { SectionsAhead } from './ahead.ts';

function sections(count: number, failing = -1) {
  return Array.from({ length: count }, (_, i) => ({
    id: `s${i}`,
    size: 1,
    load: vi.fn(async () => `blob:s${i}`),
    unload: vi.fn(),
    loadContent: vi.fn(async () => {
      if (i === failing) throw new Error('broken');
      return `<html><body>${i}</body></html>`;
    }),
  })) as unknown as (Section & { load: ReturnType<typeof vi.fn>; unload: ReturnType<typeof vi.fn> })[];
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('sections read ahead', () => {
  test('each read is unloaded once when let go, never when taken over, and not read twice', async () => {
    const list = sections(5);
    const ahead = new SectionsAhead();
    ahead.keep(list, [1, 2]);
    ahead.keep(list, [2, 3]);
    await settle();
    expect(list.map((s) => s.load.mock.calls.length)).toEqual([0, 1, 1, 1, 0]);
    expect(list.map((s) => s.unload.mock.calls.length)).toEqual([0, 1, 0, 0, 0]);

    const taken = ahead.take(2)!;
    expect((await taken.source).markup).toContain('2');
    expect(taken.loaded).toBe(true);
    expect(ahead.take(2)).toBeNull();
    ahead.clear();
    await settle();
    expect(list.map((s) => s.unload.mock.calls.length)).toEqual([0, 1, 0, 1, 0]);
  });

  test('a read that fails is handed over failing, and one let go while running is unloaded when it ends', async () => {
    const list = sections(3, 1);
    const ahead = new SectionsAhead();
    ahead.keep(list, [1, 2]);
    await expect(ahead.take(1)!.source).rejects.toThrow('broken');
    ahead.keep(list, []);
    expect(list[2]!.unload).not.toHaveBeenCalled();
    await settle();
    expect(list[2]!.unload).toHaveBeenCalledTimes(1);
  });
});
