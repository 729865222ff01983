// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installLogTransport, resetLogTransportForTests, setLogSink, type LogEntry } from '@/core/logging/index.ts';
import {
  asBytes,
  assertSessionCurrent,
  getApiSession,
  invokeNative,
  listen,
  once,
  openUrl,
  registerInFlightRequest,
  registerShutdownTask,
  resetApiSessionForTests,
  runShutdownTasks,
  ShellEvents,
} from './index.ts';
import { createFakeShell, type FakeShell } from './testing/index.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
let shell: FakeShell;
let logged: LogEntry[];

beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  logged = [];
  setLogSink((entry) => logged.push(entry));
  resetApiSessionForTests();
});

afterEach(() => {
  setLogSink(undefined);
  shell.uninstall();
});

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('invokeNative', () => {
  it('sends an operation id and logs the start and success under the category', async () => {
    shell.answer('get_auth_state', { state: 'guest' });
    await expect(invokeNative('get_auth_state')).resolves.toEqual({ state: 'guest' });
    const [call] = shell.callsOf('get_auth_state');
    expect(call!.payload.operationId).toMatch(UUID);
    expect(logged.map((e) => [e.level, e.module, e.event, (e.metadata as any).status])).toEqual([
      ['info', 'auth', 'auth.get_auth_state', 'started'],
      ['info', 'auth', 'auth.get_auth_state', 'succeeded'],
    ]);
    expect(logged.every((e) => e.operationId === call!.payload.operationId)).toBe(true);
    expect(Number.isInteger((logged[1]!.metadata as any).elapsedMs)).toBe(true);
  });

  it.each([
    ['a text code', { code: 'AUTH_FAILED', message: 'x', retryable: false }, 'AUTH_FAILED'],
    ['a numeric code', { code: 500, message: 'x' }, 'NATIVE_COMMAND_FAILED'],
    ['a plain-text refusal', 'Command start_desktop_auth not allowed by ACL', 'NATIVE_COMMAND_FAILED'],
  ])('logs a failure with %s and rethrows it unchanged', async (_name, failure, errorCode) => {
    shell.fail('start_desktop_auth', failure);
    await expect(invokeNative('start_desktop_auth')).rejects.toBe(failure);
    const last = logged.at(-1)!;
    expect(last.level).toBe('error');
    expect(last.event).toBe('auth.start_desktop_auth');
    expect(last.metadata).toMatchObject({ status: 'failed', errorCode });
  });

  it.each([
    ['an uncategorised command', 'get_service_region', { a: 1 }],
    ['array arguments', 'get_auth_state', [1, 2]],
    ['byte arguments', 'get_auth_state', new Uint8Array([1, 2])],
  ])('passes %s to the plain call', async (_name, cmd, args) => {
    shell.answer(cmd, null);
    await invokeNative(cmd, args as any);
    expect(shell.callsOf(cmd)[0]!.payload).not.toHaveProperty('operationId');
    expect(logged).toEqual([]);
  });

  it('hands the log buffer to the shell before an install', async () => {
    setLogSink(undefined);
    resetLogTransportForTests();
    const uninstall = installLogTransport();
    try {
      shell.answer('install_update', null);
      await invokeNative('install_update');
      const order = shell.calls.map((c) => c.cmd).filter((c) => c !== 'event:listen');
      expect(order.slice(0, 2)).toEqual(['append_diagnostic_logs', 'install_update']);
      expect(shell.logEntries()[0]).toMatchObject({ event: 'update.install_update', metadata: { status: 'started' } });
    } finally {
      uninstall();
    }
  });
});

describe('API session', () => {
  const session = (generation: number) => ({ profileId: 'p1', database: 'AppFileSystem', generation });

  it('loads once for concurrent callers and keeps a frozen copy', async () => {
    shell.answer('get_api_session', session(3), 5);
    const [a, b] = await Promise.all([getApiSession(), getApiSession()]);
    expect(a).toBe(b);
    expect(Object.isFrozen(a)).toBe(true);
    await getApiSession();
    expect(shell.callsOf('get_api_session')).toHaveLength(1);
  });

  it('asks again when the session changes while get_api_session answers, never caching the stale answer', async () => {
    let answers = 0;
    shell.on('get_api_session', async () => {
      answers += 1;
      if (answers === 1) {
        shell.emit(ShellEvents.apiSessionChanged);
        return session(1);
      }
      return session(2);
    });
    await expect(getApiSession()).resolves.toEqual(session(2));
    await tick();
    expect(await getApiSession()).toEqual(session(2));
  });

  it('retries a failed load only when the session changed meanwhile', async () => {
    shell.on('get_api_session', async () => {
      if (shell.callsOf('get_api_session').length === 1) {
        shell.emit(ShellEvents.apiSessionChanged);
        throw { code: 'STORAGE_INIT_FAILED' };
      }
      return session(5);
    });
    await expect(getApiSession()).resolves.toEqual(session(5));

    resetApiSessionForTests();
    shell.fail('get_api_session', { code: 'STORAGE_INIT_FAILED' });
    await expect(getApiSession()).rejects.toEqual({ code: 'STORAGE_INIT_FAILED' });
  });

  it('aborts in-flight requests on a session change and refuses aborted controllers', async () => {
    shell.answer('get_api_session', session(1));
    const current = await getApiSession();
    const controller = new AbortController();
    await registerInFlightRequest(controller);
    const removed = new AbortController();
    (await registerInFlightRequest(removed))();

    shell.answer('get_api_session', session(2));
    shell.emit(ShellEvents.apiSessionChanged);
    expect(controller.signal.reason).toMatchObject({ code: 'API_SESSION_CHANGED', retryable: false });
    expect(removed.signal.aborted).toBe(false);
    await expect(assertSessionCurrent(current)).rejects.toMatchObject({ code: 'API_SESSION_CHANGED' });
    await expect(registerInFlightRequest(controller)).rejects.toMatchObject({ code: 'API_SESSION_CHANGED' });
  });

  it('retries a failed listener installation on the next call', async () => {
    shell.fail('event:listen', 'Command event:listen not allowed by ACL');
    shell.answer('get_api_session', session(1));
    await expect(getApiSession()).rejects.toBe('Command event:listen not allowed by ACL');
    shell.on('event:listen', () => 7);
    await expect(getApiSession()).resolves.toEqual(session(1));
  });
});

describe('events and calls', () => {
  it('listens until unlistened, then forgets the callback', async () => {
    const seen: unknown[] = [];
    const unlisten = await listen(ShellEvents.externalFiles, (e) => seen.push(e.payload));
    shell.emit(ShellEvents.externalFiles, { n: 1 });
    await unlisten();
    shell.emit(ShellEvents.externalFiles, { n: 2 });
    expect(seen).toEqual([{ n: 1 }]);
    const { event, eventId } = shell.callsOf('event:unlisten')[0]!.payload;
    expect(event).toBe(ShellEvents.externalFiles);
    expect(typeof eventId).toBe('number');
    expect(shell.listenerCount(ShellEvents.externalFiles)).toBe(0);
  });

  it('once handles one event and unlistens', async () => {
    const seen: unknown[] = [];
    await once(ShellEvents.authStateChanged, (e) => seen.push(e.payload));
    shell.emit(ShellEvents.authStateChanged, 'a');
    shell.emit(ShellEvents.authStateChanged, 'b');
    await tick();
    expect(seen).toEqual(['a']);
    expect(shell.listenerCount(ShellEvents.authStateChanged)).toBe(0);
  });

  it('sends only the address to the opener and takes byte answers as bytes', async () => {
    await openUrl('https://example.test/');
    expect(shell.callsOf('opener:open_url')[0]!.payload).toEqual({ url: 'https://example.test/' });
    expect(asBytes(new Uint8Array([1, 2]))).toEqual(new Uint8Array([1, 2]));
    expect(asBytes([3, 4])).toEqual(new Uint8Array([3, 4]));
  });
});

describe('shutdown tasks', () => {
  it('runs every task in order and reports the last failure at the end', async () => {
    const ran: number[] = [];
    const removers = [
      registerShutdownTask(() => void ran.push(1)),
      registerShutdownTask(async () => {
        ran.push(2);
        throw new Error('first');
      }),
      registerShutdownTask(() => {
        ran.push(3);
        throw new Error('second');
      }),
      registerShutdownTask(() => void ran.push(4)),
    ];
    await expect(runShutdownTasks()).rejects.toThrow('second');
    expect(ran).toEqual([1, 2, 3, 4]);
    removers.forEach((remove) => remove());
    await expect(runShutdownTasks()).resolves.toBeUndefined();
  });
});
