// Ties the sync engine to the page: one started API session at a time, the
// guest's work moved before an account starts, the stores projected on every
// local change.
import { getApiSession, listen, registerShutdownTask, ShellEvents, type ApiSession } from '@/core/bridge';
import { hasPendingLogout } from '@/core/auth';
import { getCurrentDatabase, GUEST_DATABASE, subscribeLocalChanges, waitLocalTransactions, type LocalChanges, type StoreName } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import type { SyncEngine } from '@/core/sync';
import { installAppServiceTransferFiles } from '@/core/appService';
import { importStore } from './imports.ts';
import { mirrorProtection } from './mirror.ts';
import { projectDatabase } from './projection.ts';
import { serialized } from './serial.ts';

export interface SyncRunnerDeps {
  engine: Pick<SyncEngine, 'start' | 'stop' | 'refresh' | 'tick'>;
  getSession(): Promise<ApiSession>;
  currentDatabase(): string;
  pendingLogout(): boolean;
  migrate(name: string): Promise<void>;
  /** `changes`: what was written since the last projection; absent, read everything. */
  project(name: string, changes?: LocalChanges): Promise<unknown>;
  /** Starts copying the import protection into `name`; answers the stopper. */
  mirror(name: string): () => void;
  /** Gives the engine its runner of file tasks. */
  prepareEngine(): Promise<void> | void;
  waitTransactions(): Promise<void>;
  /** Resolves with the remover once the listener is in place. */
  onAuthChange(listener: () => void): Promise<() => void>;
  events?: { window: EventTarget; document: Document | null } | null;
  bus?: Pick<typeof appEventBus, 'on' | 'off'>;
  subscribeChanges?: typeof subscribeLocalChanges;
  registerShutdown?: typeof registerShutdownTask;
}

export interface SyncRunner {
  start(): Promise<void>;
  sync(): Promise<void>;
  project(): Promise<void>;
  /** True while the guest's data moves into the account. */
  guestSyncing(): boolean;
  subscribe(listener: () => void): () => void;
  /** Installs every trigger; answers the remover, which also stops the engine. */
  attach(): () => void;
}

const SYNC_EVENTS = [AppEvents.globalUserChange, AppEvents.libraryPull, AppEvents.libraryPush, AppEvents.syncBooks, AppEvents.importFinal];

const sameSession = (a: ApiSession, b: ApiSession) => a.database === b.database && a.generation === b.generation;

export function createSyncRunner(deps: SyncRunnerDeps): SyncRunner {
  const { engine } = deps;
  let startedKey: string | null = null;
  let syncing = false;
  let stopMirror: () => void = () => {};
  const listeners = new Set<() => void>();

  function setSyncing(value: boolean): void {
    if (syncing === value) return;
    syncing = value;
    for (const listener of [...listeners]) listener();
  }

  // What was written since the projection last started; null: unknown.
  let written: Map<StoreName, Set<IDBValidKey>> | null = null;
  const noteWritten = (changes: LocalChanges | undefined) => {
    if (!changes) {
      written = null;
      return;
    }
    if (!written) return;
    for (const [store, keys] of Object.entries(changes) as Array<[StoreName, readonly IDBValidKey[]]>) {
      const set = written.get(store) ?? new Set<IDBValidKey>();
      for (const key of keys) set.add(key);
      written.set(store, set);
    }
  };
  const takeWritten = (): LocalChanges | undefined => {
    const taken = written;
    written = new Map();
    return taken ? Object.fromEntries([...taken].map(([store, keys]) => [store, [...keys]])) : undefined;
  };

  const projectNow = serialized(async () => {
    try {
      await deps.project(deps.currentDatabase(), takeWritten());
    } catch (error) {
      written = null;
      console.error('sync.projection_failed', error);
    }
  });
  const project = (changes?: LocalChanges) => {
    noteWritten(changes);
    return projectNow();
  };

  // One pass; true asks for another because the session moved meanwhile.
  async function startPass(): Promise<boolean> {
    if (deps.pendingLogout()) return false;
    try {
      const session = await deps.getSession();
      const name = session.database;
      if (name !== deps.currentDatabase()) return false;
      const key = `${name}:${session.generation}`;
      if (key === startedKey) return false;
      engine.stop();
      startedKey = key;
      if (name !== GUEST_DATABASE) {
        setSyncing(true);
        await deps.migrate(name);
        setSyncing(false);
      }
      stopMirror();
      stopMirror = deps.mirror(name);
      await project();
      await deps.prepareEngine();
      if (!sameSession(await deps.getSession(), session)) {
        startedKey = null;
        return true;
      }
      if (deps.pendingLogout()) return false;
      engine.start(session);
    } catch (error) {
      startedKey = null;
      console.error('sync.start_failed', error);
      setSyncing(false);
    }
    return false;
  }

  const start = serialized(async () => {
    while (await startPass()) {
      // The session changed while starting: start the new one.
    }
  });

  async function sync(): Promise<void> {
    await start();
    await engine.refresh().catch(() => {});
  }

  function restart(): void {
    engine.stop();
    startedKey = null;
    void start();
  }

  function attach(): () => void {
    const removers: Array<() => void> = [];
    const request = () => void sync();
    const targets = deps.events === undefined ? { window, document } : deps.events;
    if (targets) {
      const onVisible = () => {
        if (targets.document?.visibilityState === 'visible') request();
      };
      targets.window.addEventListener('online', request);
      targets.window.addEventListener('focus', request);
      targets.document?.addEventListener('visibilitychange', onVisible);
      removers.push(() => {
        targets.window.removeEventListener('online', request);
        targets.window.removeEventListener('focus', request);
        targets.document?.removeEventListener('visibilitychange', onVisible);
      });
    }
    const bus = deps.bus ?? appEventBus;
    for (const name of SYNC_EVENTS) bus.on(name, request);
    removers.push(() => SYNC_EVENTS.forEach((name) => bus.off(name, request)));

    let detached = false;
    deps.onAuthChange(restart).then(
      (remove) => (detached ? remove() : removers.push(remove)),
      () => {},
    );
    removers.push(
      (deps.subscribeChanges ?? subscribeLocalChanges)((name, changes) => {
        if (name !== deps.currentDatabase()) return;
        void Promise.resolve(engine.tick()).catch(() => {});
        void project(changes);
      }),
    );
    removers.push(
      (deps.registerShutdown ?? registerShutdownTask)(async () => {
        engine.stop();
        startedKey = null;
        await deps.waitTransactions();
      }),
    );
    return () => {
      detached = true;
      for (const remove of removers.splice(0)) remove();
      stopMirror();
      stopMirror = () => {};
      engine.stop();
      startedKey = null;
    };
  }

  return {
    start: () => start(),
    sync,
    project: () => project(),
    guestSyncing: () => syncing,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    attach,
  };
}

// A sign-in, a logout, a profile switch and a forced update's check each
// move the API session on; the engine restarts for the one now current.
async function listenSessionChanges(listener: () => void): Promise<() => void> {
  const removers = await Promise.all([listen(ShellEvents.authStateChanged, listener), listen(ShellEvents.apiSessionChanged, listener)]);
  return () => {
    for (const unlisten of removers) void unlisten().catch(() => {});
  };
}

type RunnerEngine = SyncRunnerDeps['engine'];

// The engine and the transfers load on first use, outside the page's first
// chunk; calls made meanwhile run in their order once it is there.
export function lazyEngine(load: () => Promise<SyncEngine>): RunnerEngine {
  let loaded: SyncEngine | null = null;
  let loading: Promise<SyncEngine> | null = null;
  const use = <T>(call: (engine: SyncEngine) => T): T | Promise<T> => {
    if (loaded) return call(loaded);
    loading ??= load().then(
      (engine) => (loaded = engine),
      (error: unknown) => {
        loading = null;
        throw error;
      },
    );
    return loading.then(call);
  };
  const quiet = (result: unknown) => {
    if (result instanceof Promise) result.catch((error: unknown) => console.error('sync.engine_load_failed', error));
  };
  return {
    start: (session, autoTick) => quiet(use((engine) => engine.start(session, autoTick))),
    // Nothing was started before the engine loaded: a stop then only keeps the order.
    stop: () => quiet(loaded ? loaded.stop() : loading && use((engine) => engine.stop())),
    refresh: async () => use((engine) => engine.refresh()),
    tick: async () => use((engine) => engine.tick()),
  };
}

const loadSyncEngine = async () => (await import('@/core/sync')).syncEngine;

export function defaultSyncRunner(): SyncRunner {
  return createSyncRunner({
    engine: lazyEngine(loadSyncEngine),
    getSession: getApiSession,
    currentDatabase: getCurrentDatabase,
    pendingLogout: hasPendingLogout,
    // Only a sign-in over guest data needs the migration.
    migrate: async (name) => (await import('./migrate.ts')).migrateGuestData(name),
    project: (name, changes) => projectDatabase(name, {}, changes),
    mirror: (name) => mirrorProtection(name, importStore()),
    prepareEngine: async () => {
      const [engine, transfers] = await Promise.all([loadSyncEngine(), import('@/core/transfers'), installAppServiceTransferFiles()]);
      transfers.installTransfers(engine);
    },
    waitTransactions: waitLocalTransactions,
    onAuthChange: listenSessionChanges,
  });
}
