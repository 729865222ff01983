// The page's update state machine: checks, downloads at once, installs on
// request. All version decisions are the shell's; this only follows them.
import { normalizeUpdateError } from './format.ts';
import type { UpdateClient, UpdateError, UpdateInfo, UpdateStatus } from './types.ts';

export const CHECK_INTERVAL_MS = 600_000;
const DEFAULT_VERSION = '0.1.0';

export interface UpdateState {
  status: UpdateStatus;
  info: UpdateInfo | null;
  currentVersion: string;
  downloadedBytes: number;
  totalBytes: number | null;
  error: UpdateError | null;
  dialogOpen: boolean;
  toastDismissed: boolean;
}

export interface UpdateTimers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface UpdateControllerOptions {
  client: UpdateClient;
  runShutdownTasks: () => Promise<void>;
  appVersion: () => Promise<string>;
  language: () => string;
  isOnline?: () => boolean;
  timers?: UpdateTimers;
  /** Where `online` is announced; the window by default. */
  events?: Pick<EventTarget, 'addEventListener' | 'removeEventListener'> | null;
}

export interface UpdateController {
  getState(): UpdateState;
  subscribe(listener: () => void): () => void;
  check(open?: boolean): Promise<void>;
  install(): Promise<void>;
  open(): void;
  close(): void;
  dismissToast(): void;
  /** Mount: version, progress listener, first and periodic checks. Answers the stopper. */
  start(): () => void;
}

const defaultTimers: UpdateTimers = {
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
};

function browserOnline(): boolean {
  return typeof navigator === 'undefined' || navigator.onLine !== false;
}

export function createUpdateController(options: UpdateControllerOptions): UpdateController {
  const { client } = options;
  const timers = options.timers ?? defaultTimers;
  const isOnline = options.isOnline ?? browserOnline;
  const events = options.events === undefined ? (typeof window === 'undefined' ? null : window) : options.events;

  let state: UpdateState = {
    status: 'idle',
    info: null,
    currentVersion: DEFAULT_VERSION,
    downloadedBytes: 0,
    totalBytes: null,
    error: null,
    dialogOpen: false,
    toastDismissed: false,
  };
  let operating = false;
  let packageReady = false;
  let periodic: unknown = null;
  const listeners = new Set<() => void>();

  function set(change: Partial<UpdateState>): void {
    state = { ...state, ...change };
    for (const listener of [...listeners]) listener();
  }

  function stopPeriodic(): void {
    if (periodic !== null) timers.clearInterval(periodic);
    periodic = null;
  }

  function markReady(): void {
    packageReady = true;
    stopPeriodic();
    set({ status: 'ready' });
  }

  async function download(info: UpdateInfo): Promise<void> {
    set({ downloadedBytes: 0, status: 'downloading' });
    console.info('desktop.update.download.started', { version: info.version });
    try {
      await client.download();
      markReady();
      console.info('desktop.update.download.ready', { version: info.version });
    } catch (error) {
      const failure = normalizeUpdateError(error);
      set({ error: failure, status: 'failed' });
      console.error('desktop.update.download.failed', { code: failure.code });
    }
  }

  async function check(open = false): Promise<void> {
    if (open) set({ toastDismissed: true, dialogOpen: true });
    if (operating || packageReady) return;
    operating = true;
    set({ status: 'checking', error: null });
    console.info('desktop.update.check.started');
    try {
      const reply = await client.check(options.language() || 'en');
      const info = reply?.update ?? null;
      if (!info) {
        set({ info: null, downloadedBytes: 0, totalBytes: null, status: 'noUpdate' });
        console.info('desktop.update.check.no_update');
        return;
      }
      set({ info, totalBytes: null, error: reply.warning ?? null });
      if (reply.packageState === 'ready') {
        markReady();
        console.info('desktop.update.package.ready', { version: info.version });
        return;
      }
      await download(info);
    } catch (error) {
      const failure = normalizeUpdateError(error);
      set({ error: failure, status: isOnline() ? 'failed' : 'offline' });
      console.error('desktop.update.check.failed', { code: failure.code });
    } finally {
      operating = false;
    }
  }

  async function install(): Promise<void> {
    if (state.status !== 'ready' || operating) return;
    operating = true;
    set({ status: 'installing', error: null });
    console.info('desktop.update.install.started', { version: state.info?.version });
    try {
      await options.runShutdownTasks();
      await client.prepareForInstall();
      set({ status: 'restarting' });
      await client.install();
    } catch (error) {
      const failure = normalizeUpdateError(error);
      set({ error: failure, status: 'ready' });
      console.error('desktop.update.install.failed', { code: failure.code });
    } finally {
      operating = false;
    }
  }

  function start(): () => void {
    let stopped = false;
    let unlisten: (() => void) | null = null;
    const onOnline = () => {
      if (state.status === 'offline') void check();
    };
    events?.addEventListener('online', onOnline);

    options.appVersion().then(
      (version) => {
        if (!stopped && version) set({ currentVersion: version });
      },
      () => {},
    );
    client
      .listenProgress((progress) => {
        if (!state.info || progress.version !== state.info.version) return;
        set({ downloadedBytes: progress.downloadedBytes, totalBytes: progress.totalBytes ?? null });
      })
      .then(
        (remove) => {
          if (stopped) {
            remove();
            return;
          }
          unlisten = remove;
          void check();
          if (!packageReady) periodic = timers.setInterval(() => void check(), CHECK_INTERVAL_MS);
        },
        (error: unknown) => console.error('desktop.update.listen.failed', error),
      );

    return () => {
      stopped = true;
      unlisten?.();
      stopPeriodic();
      events?.removeEventListener('online', onOnline);
    };
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    check,
    install,
    open: () => set({ toastDismissed: true, dialogOpen: true }),
    close: () => set({ dialogOpen: false }),
    dismissToast: () => set({ toastDismissed: true }),
    start,
  };
}
