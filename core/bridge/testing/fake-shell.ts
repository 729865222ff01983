// A fake desktop shell for tests: installs `window.__FOLIVOX_INTERNALS__`
// with the page object's members, answers commands from per-test scripts,
// records every call and emits events the way the shell delivers them.
// It has no dependencies, so the browser tests' in-page fake can load it.
import type { FolivoxInternals } from '../internals.ts';
import { checkLogBatch, type BatchVerdict } from './log-batch-rules.ts';

export interface RecordedCall {
  cmd: string;
  payload: any;
  options: unknown;
}

export type CommandHandler = (payload: any, call: RecordedCall) => unknown;

export interface LogBatch {
  entries: Array<Record<string, any>>;
  dropped: number;
}

export interface FakeShell {
  readonly internals: FolivoxInternals;
  readonly calls: RecordedCall[];
  readonly logBatches: LogBatch[];
  readonly refusedBatches: Array<{ payload: any; verdict: BatchVerdict }>;
  /** Every accepted entry, in order. */
  logEntries(): Array<Record<string, any>>;
  callsOf(cmd: string): RecordedCall[];
  /** Answers `cmd` with the handler's result (a value, a promise, or a throw). */
  on(cmd: string, handler: CommandHandler): FakeShell;
  answer(cmd: string, value: unknown, delayMs?: number): FakeShell;
  fail(cmd: string, error: unknown, delayMs?: number): FakeShell;
  /** Never answers `cmd`. */
  hang(cmd: string): FakeShell;
  /** The default answer of `append_diagnostic_logs`: the shell's checks. */
  acceptLogs(payload: any): null;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
  install(target?: object): void;
  uninstall(): void;
}

class CommandRefusal extends Error {}

function wait(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The transport script's conversion: bytes and maps as the shell sees them.
function toWire(value: unknown): unknown {
  const text = JSON.stringify(value ?? {}, (_key, v) => {
    if (v instanceof Uint8Array) return Array.from(v);
    if (v instanceof ArrayBuffer) return Array.from(new Uint8Array(v));
    if (v instanceof Map) return Object.fromEntries(v);
    return v;
  });
  return JSON.parse(text);
}

export function createFakeShell(): FakeShell {
  const callbacks = new Map<number, { fn: (data: unknown) => void; once: boolean }>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const handlers = new Map<string, CommandHandler>();
  const calls: RecordedCall[] = [];
  const logBatches: LogBatch[] = [];
  const refusedBatches: FakeShell['refusedBatches'] = [];
  let nextListener = 1;
  let installedOn: any = null;

  const newId = () => {
    let id = 0;
    while (id === 0 || callbacks.has(id)) id = Math.floor(Math.random() * 0xffffffff) + 1;
    return id;
  };

  const internals: FolivoxInternals = Object.freeze({
    toIpcKey: '__FOLIVOX_TO_IPC__',
    transformCallback(fn: (data: unknown) => void, once = false) {
      const id = newId();
      callbacks.set(id, { fn, once });
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    runCallback(id: number, data: unknown) {
      const callback = callbacks.get(id);
      if (!callback) return;
      if (callback.once) callbacks.delete(id);
      callback.fn(data);
    },
    dispatchEvent(event: string, payload: unknown, targets: Array<[number, number]>) {
      for (const [id, handler] of targets) internals.runCallback(handler, { event, id, payload });
    },
    invoke(cmd: string, payload: unknown = {}, options?: unknown) {
      let wire: unknown;
      try {
        wire = toWire(payload);
      } catch (error) {
        return Promise.reject(error);
      }
      const call: RecordedCall = { cmd, payload: wire, options };
      calls.push(call);
      const handler = handlers.get(cmd) ?? builtIn(cmd);
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      return new Promise((resolve, reject) => {
        // The shell always answers later than the call returns.
        queueMicrotask(() => {
          try {
            Promise.resolve(handler(wire, call)).then(resolve, reject);
          } catch (error) {
            reject(error instanceof CommandRefusal ? error.message : error);
          }
        });
      });
    },
  });

  const acceptLogs = (payload: any): null => {
    const verdict = checkLogBatch(payload);
    if (verdict.ok) {
      logBatches.push({ entries: payload.entries, dropped: payload.dropped ?? 0 });
      return null;
    }
    refusedBatches.push({ payload, verdict });
    if ('argumentError' in verdict) throw new CommandRefusal(verdict.argumentError);
    throw { code: verdict.code, message: 'Diagnostic logging operation failed.', retryable: false };
  };

  function builtIn(cmd: string): CommandHandler | undefined {
    switch (cmd) {
      case 'event:listen':
        return ({ event, handler }) => {
          const id = nextListener++;
          listeners.set(id, { event, handler });
          return id;
        };
      case 'event:unlisten':
        return ({ eventId }) => {
          listeners.delete(eventId);
          return null;
        };
      case 'app:version':
        return () => '1.1.0';
      case 'append_diagnostic_logs':
        return acceptLogs;
      case 'finish_diagnostic_shutdown':
      case 'opener:open_url':
        return () => null;
      default:
        return undefined;
    }
  }

  const shell: FakeShell = {
    internals,
    calls,
    logBatches,
    refusedBatches,
    logEntries: () => logBatches.flatMap((b) => b.entries),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    on(cmd, handler) {
      handlers.set(cmd, handler);
      return shell;
    },
    answer(cmd, value, delayMs = 0) {
      return shell.on(cmd, async () => {
        if (delayMs) await wait(delayMs);
        return value;
      });
    },
    fail(cmd, error, delayMs = 0) {
      return shell.on(cmd, async () => {
        if (delayMs) await wait(delayMs);
        throw error;
      });
    },
    hang(cmd) {
      return shell.on(cmd, () => new Promise(() => {}));
    },
    acceptLogs,
    emit(event, payload = null) {
      const targets: Array<[number, number]> = [];
      for (const [id, l] of listeners) if (l.event === event) targets.push([id, l.handler]);
      internals.dispatchEvent!(event, payload, targets);
    },
    listenerCount: (event) => [...listeners.values()].filter((l) => l.event === event).length,
    install(target = globalThis) {
      installedOn = target;
      Object.defineProperty(target, '__FOLIVOX_INTERNALS__', { value: internals, configurable: true });
    },
    uninstall() {
      if (installedOn) delete installedOn.__FOLIVOX_INTERNALS__;
      installedOn = null;
    },
  };
  return shell;
}
