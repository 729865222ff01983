import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ApiSession } from '@/core/bridge';
import type { LocalChanges } from '@/core/db';
import { createEventBus } from '@/core/events';
import type { SyncEngine } from '@/core/sync';
import { createSyncRunner, lazyEngine, type SyncRunnerDeps } from './runner.ts';
import { serialized } from './serial.ts';

function standIns(overrides: Partial<SyncRunnerDeps> = {}) {
  const log: string[] = [];
  let session: ApiSession = { profileId: 'p', database: 'acc-1', generation: 1 };
  let current = 'acc-1';
  let logout = false;
  let changeListener: ((name: string, changes?: LocalChanges) => void) | null = null;
  let authListener: (() => void) | null = null;
  const shutdown: Array<() => unknown> = [];
  const bus = createEventBus();
  const engine = {
    start: vi.fn((s: ApiSession) => void log.push(`start ${s.database}:${s.generation}`)),
    stop: vi.fn(() => void log.push('stop')),
    refresh: vi.fn(async () => void log.push('refresh')),
    tick: vi.fn(async () => {}),
  };
  const deps: SyncRunnerDeps = {
    engine,
    getSession: async () => session,
    currentDatabase: () => current,
    pendingLogout: () => logout,
    migrate: async (name) => void log.push(`migrate ${name}`),
    project: async (name) => void log.push(`project ${name}`),
    mirror: (name) => {
      log.push(`mirror ${name}`);
      return () => {};
    },
    prepareEngine: () => void log.push('transfers'),
    waitTransactions: async () => void log.push('wait'),
    onAuthChange: async (listener) => {
      authListener = listener;
      return () => {};
    },
    events: null,
    bus,
    subscribeChanges: (listener) => {
      changeListener = listener;
      return () => {};
    },
    registerShutdown: (task) => {
      shutdown.push(task);
      return () => {};
    },
    ...overrides,
  };
  const runner = createSyncRunner(deps);
  return {
    runner,
    engine,
    log,
    bus,
    setSession: (next: Partial<ApiSession>) => (session = { ...session, ...next }),
    setCurrent: (name: string) => (current = name),
    setLogout: (value: boolean) => (logout = value),
    change: (name: string, changes?: LocalChanges) => changeListener?.(name, changes),
    authChanged: () => authListener?.(),
    shutdown: () => Promise.all(shutdown.map((task) => task())),
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

describe('starting the engine', () => {
  test('an account start migrates, mirrors, projects, then starts once per database and generation', async () => {
    const { runner, log, engine, setSession } = standIns();
    await runner.start();
    expect(log).toEqual(['stop', 'migrate acc-1', 'mirror acc-1', 'project acc-1', 'transfers', 'start acc-1:1']);
    await runner.start();
    expect(engine.start).toHaveBeenCalledTimes(1);
    setSession({ generation: 2 });
    await runner.start();
    expect(log.slice(-2)).toEqual(['transfers', 'start acc-1:2']);
  });

  test('the guest database starts without a migration', async () => {
    const { runner, log, setSession, setCurrent } = standIns();
    setSession({ database: 'AppFileSystem' });
    setCurrent('AppFileSystem');
    await runner.start();
    expect(log).not.toContain('migrate AppFileSystem');
    expect(log.at(-1)).toBe('start AppFileSystem:1');
  });

  test('nothing starts during a pending logout or for another database', async () => {
    const { runner, engine, setLogout, setCurrent } = standIns();
    setLogout(true);
    await runner.start();
    setLogout(false);
    setCurrent('AppFileSystem');
    await runner.start();
    expect(engine.start).not.toHaveBeenCalled();
    expect(engine.stop).not.toHaveBeenCalled();
  });

  test('a logout that begins while starting keeps the engine stopped', async () => {
    const stand = standIns({ migrate: async () => void stand.setLogout(true) });
    await stand.runner.start();
    expect(stand.engine.start).not.toHaveBeenCalled();
  });

  test('a session change while starting starts the new session', async () => {
    const stand = standIns({
      project: async () => {
        stand.setSession({ generation: 5 });
      },
    });
    await stand.runner.start();
    expect(stand.engine.start).toHaveBeenCalledTimes(1);
    expect(stand.engine.start).toHaveBeenCalledWith(expect.objectContaining({ generation: 5 }));
  });

  test('a failed start is logged, clears the guest flag and is retried by the next request', async () => {
    let fail = true;
    const stand = standIns({
      migrate: async () => {
        if (fail) throw new Error('disk');
      },
    });
    const seen: boolean[] = [];
    stand.runner.subscribe(() => seen.push(stand.runner.guestSyncing()));
    await stand.runner.start();
    expect(console.error).toHaveBeenCalledWith('sync.start_failed', expect.any(Error));
    expect(seen).toEqual([true, false]);
    fail = false;
    await stand.runner.start();
    expect(stand.engine.start).toHaveBeenCalledTimes(1);
  });

  test('requests during a start collapse into one more run', async () => {
    let release!: () => void;
    const migrate = vi.fn(() => new Promise<void>((resolve) => (release = resolve)));
    const stand = standIns({ migrate });
    const first = stand.runner.start();
    await settle();
    const others = [stand.runner.start(), stand.runner.start(), stand.runner.start()];
    release();
    await Promise.all([first, ...others]);
    expect(migrate).toHaveBeenCalledTimes(1);
    expect(stand.engine.start).toHaveBeenCalledTimes(1);
  });
});

describe('triggers', () => {
  test('app events sync, an auth change restarts, and local changes of the current database project', async () => {
    const stand = standIns();
    const detach = stand.runner.attach();
    await stand.bus.dispatch('libraryPull');
    await settle();
    expect(stand.log.slice(-2)).toEqual(['start acc-1:1', 'refresh']);

    stand.authChanged();
    await settle();
    expect(stand.engine.start).toHaveBeenCalledTimes(2);

    stand.log.length = 0;
    stand.change('other');
    stand.change('acc-1');
    await settle();
    expect(stand.log).toEqual(['project acc-1']);
    expect(stand.engine.tick).toHaveBeenCalledTimes(1);

    await stand.shutdown();
    expect(stand.log.slice(-2)).toEqual(['stop', 'wait']);
    detach();
  });

  test('a burst of local changes gives at most two projections', async () => {
    let projections = 0;
    const stand = standIns({
      project: async () => {
        projections += 1;
        await settle();
      },
    });
    stand.runner.attach();
    for (let i = 0; i < 50; i += 1) stand.change('acc-1');
    for (let i = 0; i < 5; i += 1) await settle();
    expect(projections).toBe(2);
  });

  test('a projection gets the keys written since the last one began; an unknown write or a failure asks for everything', async () => {
    const seen: Array<LocalChanges | undefined> = [];
    const holds: Array<() => void> = [];
    let fail = false;
    const stand = standIns({
      project: async (_name, changes) => {
        seen.push(changes);
        await new Promise<void>((resolve) => holds.push(resolve));
        if (fail) throw new Error('read');
      },
    });
    stand.runner.attach();
    const releaseAll = async () => {
      while (holds.length > 0) {
        holds.shift()!();
        await settle();
      }
    };
    void stand.runner.project();
    await settle();
    stand.change('acc-1', { books: ['book:b1'] });
    stand.change('acc-1', { books: ['book:b1', 'book:b2'], marks: ['mark:1'] });
    await releaseAll();
    stand.change('acc-1', { tasks: ['t'] });
    await releaseAll();
    fail = true;
    stand.change('acc-1', { books: ['book:b3'] });
    await releaseAll();
    fail = false;
    stand.change('acc-1', { books: ['book:b4'] });
    await releaseAll();
    stand.change('acc-1', { books: ['book:b5'] });
    stand.change('acc-1');
    await releaseAll();
    expect(seen).toEqual([undefined, { books: ['book:b1', 'book:b2'], marks: ['mark:1'] }, { tasks: ['t'] }, { books: ['book:b3'] }, undefined, { books: ['book:b5'] }, undefined]);
  });

  test('a failing projection is logged', async () => {
    const stand = standIns({ project: async () => Promise.reject(new Error('read')) });
    await stand.runner.project();
    expect(console.error).toHaveBeenCalledWith('sync.projection_failed', expect.any(Error));
  });
});

test('serialized jobs run at most once more however often they are asked', async () => {
  let runs = 0;
  let release!: () => void;
  const job = serialized(async () => {
    runs += 1;
    if (runs === 1) await new Promise<void>((resolve) => (release = resolve));
  });
  const all = [job(), job(), job(), job()];
  release();
  await Promise.all(all);
  expect(runs).toBe(2);
});

describe('the engine loaded on first use', () => {
  function loader() {
    const log: string[] = [];
    const engine = {
      start: (s: ApiSession) => void log.push(`start ${s.database}`),
      stop: () => void log.push('stop'),
      refresh: async () => void log.push('refresh'),
      tick: async () => void log.push('tick'),
    } as unknown as SyncEngine;
    let release: (value: SyncEngine) => void = () => {};
    const load = vi.fn(() => new Promise<SyncEngine>((resolve) => (release = resolve)));
    return { log, load, engine, release: () => release(engine) };
  }
  const session: ApiSession = { profileId: 'p', database: 'acc-1', generation: 1 };

  test('calls made while it loads run in their order; a stop before any start loads nothing', async () => {
    const idle = loader();
    lazyEngine(idle.load).stop();
    expect(idle.load).not.toHaveBeenCalled();

    const { log, load, release } = loader();
    const lazy = lazyEngine(load);
    lazy.start(session);
    const refreshed = lazy.refresh();
    lazy.stop();
    lazy.start(session);
    expect(log).toEqual([]);
    release();
    await refreshed;
    await vi.waitFor(() => expect(log).toEqual(['start acc-1', 'refresh', 'stop', 'start acc-1']));
    lazy.stop();
    expect(log.at(-1)).toBe('stop');
    expect(load).toHaveBeenCalledTimes(1);
  });

  test('a failed load is tried again on the next call', async () => {
    const { log, engine } = loader();
    const load = vi.fn<() => Promise<SyncEngine>>().mockRejectedValueOnce(new Error('chunk')).mockResolvedValue(engine);
    const lazy = lazyEngine(load);
    await expect(lazy.refresh()).rejects.toThrow('chunk');
    await lazy.tick();
    expect(log).toEqual(['tick']);
    expect(load).toHaveBeenCalledTimes(2);
  });
});
