import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { CHECK_INTERVAL_MS, createUpdateController, type UpdateTimers } from './controller.ts';
import { formatUpdateSize, normalizeUpdateError, progressPercent } from './format.ts';
import type { UpdateCheckReply, UpdateClient, UpdateProgress } from './types.ts';

const offered = { version: '2.0.0', currentVersion: '1.1.0', notes: 'Fixes', channel: 'stable', mandatoryBlocked: false };

function fakeTimers() {
  const intervals = new Map<number, () => void>();
  let next = 0;
  const timers: UpdateTimers & { fire(): void; count(): number } = {
    setInterval(fn) {
      intervals.set(++next, fn);
      return next;
    },
    clearInterval: (handle) => void intervals.delete(handle as number),
    fire: () => [...intervals.values()].forEach((fn) => fn()),
    count: () => intervals.size,
  };
  return timers;
}

function setup(reply: UpdateCheckReply | (() => Promise<UpdateCheckReply>), overrides: Partial<UpdateClient> = {}) {
  const calls: string[] = [];
  let progress: ((p: UpdateProgress) => void) | null = null;
  const client: UpdateClient = {
    check: vi.fn(async (language: string) => {
      calls.push(`check:${language}`);
      return typeof reply === 'function' ? reply() : reply;
    }),
    download: vi.fn(async () => void calls.push('download')),
    prepareForInstall: vi.fn(async () => void calls.push('prepare')),
    install: vi.fn(async () => void calls.push('install')),
    listenProgress: async (handler) => {
      progress = handler;
      return () => {
        progress = null;
      };
    },
    ...overrides,
  };
  const timers = fakeTimers();
  const events = new EventTarget();
  let online = true;
  const controller = createUpdateController({
    client,
    timers,
    events,
    isOnline: () => online,
    runShutdownTasks: async () => void calls.push('shutdown'),
    appVersion: async () => '1.1.0',
    language: () => 'fr',
  });
  return {
    controller,
    client,
    calls,
    timers,
    events,
    setOnline: (value: boolean) => (online = value),
    emitProgress: (p: UpdateProgress) => progress?.(p),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('update checks', () => {
  test('mount reads the version, checks in the interface language and downloads at once', async () => {
    const { controller, calls } = setup({ update: offered, packageState: 'none' });
    controller.start();
    await settle();
    expect(calls).toEqual(['check:fr', 'download']);
    expect(controller.getState()).toMatchObject({ status: 'ready', currentVersion: '1.1.0', info: offered, error: null });
  });

  test('a package already downloaded goes straight to ready without downloading', async () => {
    const { controller, client } = setup({ update: offered, packageState: 'ready' });
    await controller.check();
    expect(client.download).not.toHaveBeenCalled();
    expect(controller.getState().status).toBe('ready');
  });

  test('no update clears the offer', async () => {
    const { controller } = setup({ update: null });
    await controller.check();
    expect(controller.getState()).toMatchObject({ status: 'noUpdate', info: null, downloadedBytes: 0, totalBytes: null });
  });

  test('the reply warning is shown as the error', async () => {
    const warning = { code: 'UPDATE_BUSY', message: 'busy', retryable: true };
    const { controller } = setup({ update: offered, packageState: 'ready', warning });
    await controller.check();
    expect(controller.getState().error).toEqual(warning);
  });

  test('"Check" while the package is ready only opens the dialog', async () => {
    const { controller, client } = setup({ update: offered, packageState: 'ready' });
    await controller.check();
    await controller.check(true);
    expect(client.check).toHaveBeenCalledTimes(1);
    expect(controller.getState()).toMatchObject({ status: 'ready', dialogOpen: true, toastDismissed: true });
  });

  test('periodic checks run every ten minutes and stop once a package is ready', async () => {
    let answer: UpdateCheckReply = { update: null };
    const { controller, client, timers } = setup(async () => answer);
    controller.start();
    await settle();
    expect(timers.count()).toBe(1);
    timers.fire();
    await settle();
    expect(client.check).toHaveBeenCalledTimes(2);
    answer = { update: offered, packageState: 'ready' };
    timers.fire();
    await settle();
    expect(controller.getState().status).toBe('ready');
    expect(timers.count()).toBe(0);
    expect(CHECK_INTERVAL_MS).toBe(600_000);
  });

  test('a failed check while offline shows offline and retries when the connection returns', async () => {
    let fail = true;
    const { controller, client, events, setOnline } = setup(async () => {
      if (fail) throw new Error('network down');
      return { update: null };
    });
    setOnline(false);
    controller.start();
    await settle();
    expect(controller.getState()).toMatchObject({
      status: 'offline',
      error: { code: 'UPDATE_FAILED', message: 'network down', retryable: true },
    });
    fail = false;
    setOnline(true);
    events.dispatchEvent(new Event('online'));
    await settle();
    expect(client.check).toHaveBeenCalledTimes(2);
    expect(controller.getState().status).toBe('noUpdate');
  });

  test('a failed download keeps the offer and reports the shell code', async () => {
    const { controller } = setup(
      { update: offered, packageState: 'none' },
      { download: async () => Promise.reject({ code: 'UPDATE_SIGNATURE', message: 'bad signature' }) },
    );
    await controller.check();
    expect(controller.getState()).toMatchObject({
      status: 'failed',
      info: offered,
      error: { code: 'UPDATE_SIGNATURE', message: 'bad signature', retryable: false },
    });
  });
});

describe('download progress', () => {
  test('only progress of the offered version counts', async () => {
    let finish!: () => void;
    const { controller, emitProgress } = setup(
      { update: offered, packageState: 'none' },
      { download: () => new Promise<void>((resolve) => (finish = resolve)) },
    );
    controller.start();
    await settle();
    expect(controller.getState().status).toBe('downloading');
    emitProgress({ version: '3.0.0', downloadedBytes: 90, totalBytes: 100 });
    expect(controller.getState()).toMatchObject({ downloadedBytes: 0, totalBytes: null });
    emitProgress({ version: '2.0.0', downloadedBytes: 40, totalBytes: 100 });
    expect(controller.getState()).toMatchObject({ downloadedBytes: 40, totalBytes: 100 });
    finish();
    await settle();
    expect(controller.getState().status).toBe('ready');
  });

  test('a stopped provider drops its listener and periodic check', async () => {
    const { controller, timers, emitProgress } = setup({ update: null });
    const stop = controller.start();
    await settle();
    stop();
    expect(timers.count()).toBe(0);
    emitProgress({ version: '2.0.0', downloadedBytes: 1, totalBytes: 2 });
    expect(controller.getState().downloadedBytes).toBe(0);
  });
});

describe('install', () => {
  test('runs the shutdown tasks, prepares, then installs', async () => {
    const { controller, calls } = setup({ update: offered, packageState: 'ready' });
    await controller.check();
    await controller.install();
    expect(calls.slice(1)).toEqual(['shutdown', 'prepare', 'install']);
    expect(controller.getState().status).toBe('restarting');
  });

  test('a failed install goes back to ready with the error', async () => {
    const { controller } = setup(
      { update: offered, packageState: 'ready' },
      { prepareForInstall: async () => Promise.reject(new Error('disk full')) },
    );
    await controller.check();
    await controller.install();
    expect(controller.getState()).toMatchObject({
      status: 'ready',
      error: { code: 'UPDATE_FAILED', message: 'disk full', retryable: true },
    });
  });

  test('does nothing unless a package is ready', async () => {
    const { controller, client } = setup({ update: null });
    await controller.check();
    await controller.install();
    expect(client.prepareForInstall).not.toHaveBeenCalled();
    expect(controller.getState().status).toBe('noUpdate');
  });
});

describe('presentation helpers', () => {
  test.each([
    [0, '0 KB'],
    [1_500, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [5_347_738, '5.1 MB'],
  ])('size of %i bytes is %s', (bytes, text) => {
    expect(formatUpdateSize(bytes)).toBe(text);
  });

  test('percent is capped and zero without a total', () => {
    expect(progressPercent(50, null)).toBe(0);
    expect(progressPercent(1, 3)).toBe(33);
    expect(progressPercent(120, 100)).toBe(100);
  });

  test.each([
    [{ code: 'UPDATE_BUSY', message: 'busy' }, { code: 'UPDATE_BUSY', message: 'busy', retryable: false }],
    [{ code: 'X', message: 'y', retryable: true }, { code: 'X', message: 'y', retryable: true }],
    [new Error('boom'), { code: 'UPDATE_FAILED', message: 'boom', retryable: true }],
    ['text', { code: 'UPDATE_FAILED', message: 'The update operation failed.', retryable: true }],
  ])('normalises %j', (error, expected) => {
    expect(normalizeUpdateError(error)).toEqual(expected);
  });
});
