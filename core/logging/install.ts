// The page's log transport: the logger's sink, the console and error hooks,
// the flush triggers and the answer to the shell's exit hand-shake.
import { invoke as shellInvoke, isDesktopHost, listen, runShutdownTasks, ShellEvents } from '@/core/bridge/index.ts';
import { formEntry, type LogEntry } from './entry.ts';
import { isLevelEnabled, type LogLevel, type MinimumLevel } from './levels.ts';
import { logger, setLogSink } from './logger.ts';
import { sanitize } from './redact.ts';
import { FLUSH_AT_ENTRIES, LogTransport, type InvokeFn } from './transport.ts';

export const FLUSH_TIMEOUT_MS = 1_500;
const FLUSH_INTERVAL_MS = 1_000;
// The shell holds the exit for 1.5 s; tasks and flush together stay below it.
export const SHUTDOWN_TASKS_BUDGET_MS = 700;
export const SHUTDOWN_BUDGET_MS = 1_400;

const consoleLevels = { debug: 'debug', info: 'info', log: 'info', warn: 'warn', error: 'error' } as const;
type ConsoleMethod = keyof typeof consoleLevels;

// One transport per page: its `dropped` count is never reset while the page lives.
let transport: LogTransport | null = null;
let installed = false;

function transportFor(invoke: InvokeFn): LogTransport {
  if (!transport) transport = new LogTransport(invoke);
  return transport;
}

function typeName(value: unknown): string {
  return value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
}

function asMetadata(value: unknown, key: string): unknown {
  const clean = sanitize(value);
  return typeof clean === 'object' && clean !== null && !Array.isArray(clean) ? clean : { [key]: clean };
}

function timeout(ms: number, message: string): { promise: Promise<never>; cancel: () => void } {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const promise = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return { promise, cancel: () => clearTimeout(timer) };
}

async function flushWithin(ms: number): Promise<void> {
  const current = transport;
  if (!current) return;
  const limit = timeout(ms, 'LOG_FLUSH_TIMEOUT');
  try {
    await Promise.race([
      (async () => {
        await current.flush();
        await current.flush();
        if (current.error) throw new Error(current.error);
      })(),
      limit.promise,
    ]);
  } finally {
    limit.cancel();
  }
}

/** Hands everything buffered to the shell; fails with LOG_FLUSH_TIMEOUT after 1.5 s. */
export function flushDiagnosticLogs(): Promise<void> {
  return flushWithin(FLUSH_TIMEOUT_MS);
}

export function getLogTransportStatus(): { dropped: number; error: string | null } {
  return { dropped: transport?.dropped ?? 0, error: transport?.error ?? null };
}

/** The exit hand-shake: tasks, flush and finish, always within the shell's wait. */
export async function answerDiagnosticFlush(invoke: InvokeFn): Promise<void> {
  const started = performance.now();
  logger.info('app.shutdown.flush_started', {});
  const tasks = timeout(SHUTDOWN_TASKS_BUDGET_MS, 'shutdown tasks timed out');
  try {
    await Promise.race([runShutdownTasks(), tasks.promise]);
  } catch {
    // The flush and the finish still run.
  } finally {
    tasks.cancel();
  }
  try {
    await flushWithin(Math.max(0, SHUTDOWN_BUDGET_MS - (performance.now() - started)));
  } catch {
    // What did not make it stays lost; the exit must not wait longer.
  }
  try {
    await invoke('finish_diagnostic_shutdown');
  } catch {
    // The shell stops waiting on its own.
  }
}

export interface LogTransportOptions {
  minimum?: MinimumLevel;
}

export function installLogTransport(invoke: InvokeFn = shellInvoke, options: LogTransportOptions = {}): () => void {
  if (installed || !isDesktopHost()) return () => {};
  installed = true;
  const minimum = options.minimum ?? 'info';
  const current = transportFor(invoke);
  let active = true;

  const add = (entry: LogEntry) => {
    if (!active || !isLevelEnabled(entry.level, minimum)) return;
    current.add(entry);
    if (!current.error && (current.pendingCount >= FLUSH_AT_ENTRIES || entry.level === 'error')) {
      current.requestFlush();
    }
  };
  const addSafely = (level: LogLevel, event: string, metadata: unknown, module?: string) => {
    try {
      add(formEntry(level, event, metadata, module));
    } catch {
      // Hooks must never break the page.
    }
  };

  let unlisten: (() => Promise<void>) | undefined;
  void listen(ShellEvents.diagnosticFlush, () => void answerDiagnosticFlush(invoke)).then(
    (stop) => {
      if (active) unlisten = stop;
      else void stop().catch(() => {});
    },
    () => {},
  );

  setLogSink(add);

  const originals = new Map<ConsoleMethod, (...args: unknown[]) => void>();
  for (const method of Object.keys(consoleLevels) as ConsoleMethod[]) {
    const original = console[method];
    originals.set(method, original);
    console[method] = (...args: unknown[]) => {
      original.apply(console, args);
      // Console text never reaches the log: only the arguments' types.
      const described = args.slice(0, 50).map((arg) => (arg instanceof Error ? sanitize(arg) : { type: typeName(arg) }));
      addSafely(consoleLevels[method], 'console.message', { arguments: described }, 'console');
    };
  }

  const onError = (event: ErrorEvent) =>
    addSafely('error', 'app.unhandled', event.error !== undefined && event.error !== null ? asMetadata(event.error, 'error') : { message: event.message }, 'app');
  const onRejection = (event: PromiseRejectionEvent) =>
    addSafely('error', 'app.unhandledRejection', asMetadata(event.reason, 'reason'), 'app');
  const onVisibility = () => {
    if (document.visibilityState === 'hidden') void current.flush().catch(() => {});
  };
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
  document.addEventListener('visibilitychange', onVisibility);
  const interval = setInterval(() => void current.flush().catch(() => {}), FLUSH_INTERVAL_MS);

  return () => {
    if (!active) return;
    active = false;
    installed = false;
    void unlisten?.().catch(() => {});
    clearInterval(interval);
    setLogSink(undefined);
    for (const [method, original] of originals) console[method] = original;
    window.removeEventListener('error', onError);
    window.removeEventListener('unhandledrejection', onRejection);
    document.removeEventListener('visibilitychange', onVisibility);
    void current.flush().catch(() => {});
  };
}

/** Drops the page's transport; for tests that start from a fresh page. */
export function resetLogTransportForTests(): void {
  transport = null;
  installed = false;
}
