import { describe, expect, test, vi } from 'vitest';
import { createProgressSaver, progressCommandOf, type ProgressCommand } from './progressSaver.ts';

const command = (fraction: number, location: string | null = 'epubcfi(/6/2!/4)'): ProgressCommand => ({ kind: 'progress', bookId: 'b1', bookKey: 'k1', fraction, location });

function saverWith(send: (c: ProgressCommand) => Promise<unknown>, config: Record<string, unknown> = {}) {
  const deps = {
    send: vi.fn(send),
    currentConfig: vi.fn(() => config as never),
    setProgressUpdatedAt: vi.fn(),
    onFailure: vi.fn(),
  };
  return { saver: createProgressSaver(deps as never), deps };
}

describe('the progress saver', () => {
  test('the same position twice in a row is sent once; saves run strictly in order', async () => {
    const order: string[] = [];
    let release!: () => void;
    const first = new Promise<void>((r) => (release = r));
    const { saver, deps } = saverWith(async (c) => {
      order.push(`start ${c.fraction}`);
      if (c.fraction === 0.1) await first;
      order.push(`end ${c.fraction}`);
      return {};
    });
    void saver.save(command(0.1));
    void saver.save(command(0.1));
    void saver.save(command(0.2));
    release();
    await saver.idle();
    expect(order).toEqual(['start 0.1', 'end 0.1', 'start 0.2', 'end 0.2']);
    expect(deps.send).toHaveBeenCalledTimes(2);
  });

  test("the answer's time becomes the config's only while it still holds that position", async () => {
    const answer = { positions: { k1: { lastReadAt: 777 } } };
    const same = saverWith(async () => answer, { fraction: 0.5, location: 'epubcfi(/6/2!/4)' });
    await same.saver.save(command(0.5));
    expect(same.deps.setProgressUpdatedAt).toHaveBeenCalledWith('k1', 777);
    const moved = saverWith(async () => answer, { fraction: 0.6, location: 'epubcfi(/6/2!/4)' });
    await moved.saver.save(command(0.5));
    expect(moved.deps.setProgressUpdatedAt).not.toHaveBeenCalled();
  });

  test('a failure is reported and forgets the last position, so it is sent again', async () => {
    let fail = true;
    const { saver, deps } = saverWith(async () => {
      if (fail) throw new Error('offline');
      return {};
    });
    await saver.save(command(0.3));
    expect(deps.onFailure).toHaveBeenCalledWith(expect.objectContaining({ message: 'offline' }));
    fail = false;
    await saver.save(command(0.3));
    expect(deps.send).toHaveBeenCalledTimes(2);
  });

  test.each([
    ['no book id', { hash: 'h' }, { fraction: 0.5 }, null],
    ['a fraction above 1', { hash: 'h', bookId: 'b' }, { fraction: 1.2 }, null],
    ['no location', { hash: 'h', bookId: 'b' }, { fraction: 0 }, { kind: 'progress', bookId: 'b', bookKey: 'k', fraction: 0, location: null }],
  ])('the command with %s', (_, book, config, expected) => {
    expect(progressCommandOf(book as never, 'k', config as never)).toEqual(expected);
  });
});
