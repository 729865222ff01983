import { describe, expect, test, vi } from 'vitest';
import { createShelfFiles, type ShelfOperations } from './index.ts';

function operations(answer: () => Promise<{ code: number | string; data?: unknown }>): ShelfOperations {
  return { deleteShelfBook: vi.fn(answer), deleteShelfBooks: vi.fn(answer), renameShelfBook: vi.fn(answer) };
}

describe('shelf-file wrappers', () => {
  test('each calls its local-first operation and answers its data', async () => {
    const ops = operations(async () => ({ code: 0, data: { ok: 1 } }));
    const files = createShelfFiles(ops);
    await expect(files.deleteShelfFile('b1')).resolves.toEqual({ ok: 1 });
    await expect(files.deleteShelfFiles(['b1', 'b2'])).resolves.toEqual({ ok: 1 });
    await expect(files.renameShelfFile('b1', 'New')).resolves.toEqual({ ok: 1 });
    expect(ops.deleteShelfBook).toHaveBeenCalledWith('b1');
    expect(ops.deleteShelfBooks).toHaveBeenCalledWith(['b1', 'b2']);
    expect(ops.renameShelfBook).toHaveBeenCalledWith('b1', 'New');
  });

  test.each([
    ['delete without an id', (f: ReturnType<typeof createShelfFiles>) => f.deleteShelfFile(''), 'Book ID required'],
    ['rename without a title', (f: ReturnType<typeof createShelfFiles>) => f.renameShelfFile('b1', ''), 'Book ID and title required'],
  ])('%s is refused before the operation', async (_label, call, message) => {
    const ops = operations(async () => ({ code: 0 }));
    await expect(call(createShelfFiles(ops))).rejects.toThrow(message);
    expect(ops.deleteShelfBook).not.toHaveBeenCalled();
    expect(ops.renameShelfBook).not.toHaveBeenCalled();
  });

  test.each([
    ['a rejected operation', () => Promise.reject(new Error('db closed'))],
    ['a non-zero answer', async () => ({ code: 1 })],
  ])('%s gives the wrapper\'s failure text', async (_label, answer) => {
    const files = createShelfFiles(operations(answer));
    await expect(files.deleteShelfFile('b1')).rejects.toThrow('File deletion failed');
    await expect(files.deleteShelfFiles(['b1'])).rejects.toThrow('Batch file deletion failed');
    await expect(files.renameShelfFile('b1', 'x')).rejects.toThrow('File rename failed');
  });
});
