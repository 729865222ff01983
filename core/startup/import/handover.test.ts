import { describe, expect, it } from 'vitest';
import type { LibraryBook, ShelfBook } from '@/core/db';
import { createHandoverHandler, type HandoverDeps, type RememberedBook } from './handover.ts';
import type { ExternalFileBatch } from './external.ts';
import { SerialTaskQueue } from './queue.ts';

const files = (n: number, ext = 'epub') => Array.from({ length: n }, (_, i) => ({ token: `t${i}`, name: `book ${i}.${ext}` }));

interface World {
  onLibrary?: boolean;
  shelfReady?: boolean;
  acceptsDrop?: boolean;
  library?: ShelfBook[];
  readError?: unknown;
  imported?: LibraryBook[];
  accountAtTurn?: string;
}

function handler(world: World = {}) {
  const log: string[] = [];
  const released: string[][] = [];
  const batches: Array<{ importType: string; groupId: unknown; files: number; loads: boolean }> = [];
  const remembered: RememberedBook[] = [];
  // The account as the batch arrives, then as its turn comes.
  let asked = 0;
  const deps: HandoverDeps = {
    queue: new SerialTaskQueue(),
    account: () => (asked++ === 0 ? 'acc-1' : (world.accountAtTurn ?? 'acc-1')),
    isAlive: () => true,
    acceptsDrop: () => world.acceptsDrop ?? true,
    isOnLibrary: () => world.onLibrary ?? true,
    goToLibrary: () => void log.push('go to library'),
    waitShelfReady: async () => world.shelfReady ?? true,
    shelfReady: () => world.shelfReady ?? true,
    navigation: () => 7,
    read: async (file) => {
      if (world.readError) throw world.readError;
      return new File([file.token], file.name);
    },
    release: async (list) => void released.push(list.map((f) => f.token)),
    md5: async (file) => `md5-of-${await file.text()}`,
    library: () => world.library ?? [],
    runBatch: async (request) => {
      batches.push({ importType: request.importType, groupId: request.groupId, files: request.files.length, loads: !!request.load });
      return world.imported ?? [];
    },
    notify: (kind, text) => void log.push(`${kind}: ${text}`),
    t: (key) => key,
    remember: (book) => void remembered.push(book),
  };
  return { take: createHandoverHandler(deps), log, released, batches, remembered };
}

const shelved = (hash: string, extra: Partial<ShelfBook> = {}) => ({ hash, bookId: `id-${hash}`, localId: hash, noteCount: 0, highlightCount: 0, ...extra }) as ShelfBook;

describe('handed-over batches', () => {
  it.each<{ name: string; world: World; batch: ExternalFileBatch; log: string[]; batches: number; remembered?: string }>([
    {
      name: 'a drop while the shelf is not ready or a dialog is open is released silently',
      world: { acceptsDrop: false },
      batch: { source: 'drop', files: files(2) },
      log: [],
      batches: 0,
    },
    {
      name: '21 files are refused with the limit warning',
      world: {},
      batch: { source: 'open', files: files(21) },
      log: ['warning: library_import_file_limit'],
      batches: 0,
    },
    {
      name: 'an open file elsewhere switches to the library and stops if the shelf never gets ready',
      world: { onLibrary: false, shelfReady: false },
      batch: { source: 'open', files: files(1) },
      log: ['go to library'],
      batches: 0,
    },
    {
      name: 'a batch whose account changed before its turn is dropped',
      world: { accountAtTurn: 'acc-2' },
      batch: { source: 'open', files: files(1) },
      log: [],
      batches: 0,
    },
    {
      name: 'one unsupported open file is refused',
      world: {},
      batch: { source: 'open', files: files(1, 'jpg') },
      log: ['warning: library_import_unsupported'],
      batches: 0,
    },
    {
      name: 'one open file too large to read says so',
      world: { readError: { code: 'EXTERNAL_FILE_SIZE', message: 'Book must be smaller than 200 MB.' } },
      batch: { source: 'open', files: files(1) },
      log: ['warning: library_import_oversized'],
      batches: 0,
    },
    {
      name: 'one open file that cannot be read names the file',
      world: { readError: { code: 'EXTERNAL_FILE_NOT_REGULAR', message: 'Only regular files can be imported.' } },
      batch: { source: 'open', files: [{ token: 't0', name: 'x.epub' }] },
      log: ['warning: x.epub: common_operation_failed'],
      batches: 0,
    },
    {
      name: 'one shelved open file opens without import',
      world: { library: [shelved('other'), shelved('md5-of-t0')] },
      batch: { source: 'open', files: files(1) },
      log: [],
      batches: 0,
      remembered: 'md5-of-t0',
    },
    {
      name: 'a derived book matches by its source digest only when it is the original',
      world: { library: [shelved('derived', { sourceBookId: 'x', sourceFileMd5: 'md5-of-t0' }), shelved('orig', { sourceFileMd5: 'md5-of-t0' })] },
      batch: { source: 'open', files: files(1) },
      log: [],
      batches: 0,
      remembered: 'orig',
    },
    {
      name: 'one new open file is imported and remembered',
      world: { imported: [shelved('new')] },
      batch: { source: 'open', files: files(1) },
      log: [],
      batches: 1,
      remembered: 'new',
    },
  ])('$name; its tokens are released', async ({ world, batch, log: expectedLog, batches: expectedBatches, remembered: expectedBook }) => {
    const { take, log, released, batches, remembered } = handler(world);
    await take(batch);
    expect(log).toEqual(expectedLog);
    expect(batches).toHaveLength(expectedBatches);
    expect(remembered.map((r) => r.book.hash)).toEqual(expectedBook ? [expectedBook] : []);
    expect(released).toEqual([batch.files.map((f) => f.token)]);
  });

  it('imports several open files without a group and dropped ones into the selected group, each read in its turn', async () => {
    const { take, batches, released, remembered } = handler({ imported: [shelved('a')] });
    await Promise.all([take({ source: 'open', files: files(3) }), take({ source: 'drop', files: files(2) })]);
    expect(batches).toEqual([
      { importType: 'openWith', groupId: null, files: 3, loads: true },
      { importType: 'drag', groupId: undefined, files: 2, loads: true },
    ]);
    expect(released).toEqual([
      ['t0', 't1', 't2'],
      ['t0', 't1'],
    ]);
    expect(remembered).toEqual([]);
  });

  it('releases the tokens when the import itself fails, and later batches still run', async () => {
    const { take, released } = handler();
    const failing = createHandoverHandler({
      queue: new SerialTaskQueue(),
      account: () => 'a',
      isAlive: () => true,
      acceptsDrop: () => true,
      isOnLibrary: () => true,
      goToLibrary: () => {},
      waitShelfReady: async () => true,
      shelfReady: () => true,
      navigation: () => 0,
      read: async (f) => new File([f.token], f.name),
      release: async (list) => void released.push(list.map((f) => f.token)),
      md5: async () => 'x',
      library: () => [],
      runBatch: async () => {
        throw new Error('broken');
      },
      notify: () => {},
      t: (k) => k,
      remember: () => {},
    });
    await failing({ source: 'drop', files: files(2) });
    await take({ source: 'drop', files: files(1) });
    expect(released).toEqual([['t0', 't1'], ['t0']]);
  });
});

describe('the serial task queue', () => {
  it('runs every task in order, also after a failure', async () => {
    const queue = new SerialTaskQueue();
    const order: number[] = [];
    const slow = queue.run(async () => {
      await new Promise((resolve) => setTimeout(resolve, 5));
      order.push(1);
    });
    const failed = queue.run(async () => {
      order.push(2);
      throw new Error('no');
    });
    const third = queue.run(() => order.push(3));
    await Promise.allSettled([slow, failed, third]);
    expect(order).toEqual([1, 2, 3]);
    await expect(failed).rejects.toThrow('no');
  });
});
