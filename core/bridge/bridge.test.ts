// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  asBytes,
  assertSessionCurrent,
  getApiSession,
  listen,
  once,
  openHttpUrl,
  openUrl,
  registerInFlightRequest,
  registerShutdownTask,
  resetApiSessionForTests,
  runShutdownTasks,
  ShellEvents,
} from './index.ts';
import { createFakeShell, type FakeShell } from './testing/index.ts';

let shell: FakeShell;

beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  resetApiSessionForTests();
});

afterEach(() => {
  shell.uninstall();
});

const tick = () => new Promise((r) => setTimeout(r, 0));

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

  it('opens only http and https book sources, sending only the address', async () => {
    await expect(openHttpUrl('file:///etc/passwd')).rejects.toThrow('Unsupported book source URL');
    await expect(openHttpUrl('not a url')).rejects.toThrow('Unsupported book source URL');
    await openHttpUrl('https://books.example/a');
    expect(shell.callsOf('opener:open_url').map((c) => c.payload)).toEqual([{ url: 'https://books.example/a' }]);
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
