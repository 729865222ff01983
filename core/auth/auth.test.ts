// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { registerShutdownTask, resetApiSessionForTests, ShellEvents } from '@/core/bridge';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing';
import { announceProfileSwitch, deleteProfileDatabase, getCurrentDatabase, markDatabasesClearing } from '@/core/db';
import { setLogSink } from '@/core/logging';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { apiClientReady, setServiceTransport } from '@/core/net';
import { pageDocument } from './document.ts';
import {
  GUEST_USER,
  LOGOUT_FAILED_MESSAGE,
  logout,
  resetAuthForTests,
  startAuth,
  startDesktopLogin,
  useAuthStore,
  type SessionView,
} from './index.ts';
import { retry } from './state.ts';

// A request that outlived its test would otherwise reach the next test's transport.
beforeAll(() => apiClientReady());

vi.mock('@/core/db', async (actual) => ({
  ...(await actual<typeof import('@/core/db')>()),
  markDatabasesClearing: vi.fn(),
  deleteProfileDatabase: vi.fn(async () => {}),
  waitLocalTransactions: vi.fn(async () => {}),
}));

const profile = { id: 'p1', kind: 'account', accountId: 'acc-1', displayName: 'Ann', createdAt: 1, updatedAt: 1, lastActivatedAt: 1 };
const view = (patch: Partial<SessionView> = {}): SessionView => ({
  status: 'authenticated',
  profile,
  accountId: 'acc-1',
  displayName: 'Ann',
  accessExpiresAt: 9,
  error: null,
  ...patch,
});
const guest = view({ status: 'idle', accountId: null, displayName: null, accessExpiresAt: null });

let shell: FakeShell;
let users: Array<Record<string, unknown>>;
let transport: ReturnType<typeof vi.fn>;
const runStep = vi.fn((_stage: string, work: () => Promise<unknown>) => work()) as unknown as <T>(
  stage: string,
  work: () => Promise<T>,
) => Promise<T>;
const onUser = (event: AppEvent) => void users.push(event.detail as Record<string, unknown>);
const settle = () => new Promise((r) => setTimeout(r, 0));
const shellCommands = () => shell.calls.map((c) => c.cmd).filter((c) => !c.startsWith('event:') && c !== 'append_diagnostic_logs');
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  shell.answer('get_pending_logout', null).answer('ensure_desktop_guest', guest).answer('acknowledge_logout', null);
  setLogSink(() => {});
  resetApiSessionForTests();
  resetAuthForTests();
  localStorage.clear();
  announceProfileSwitch();
  users = [];
  appEventBus.on(AppEvents.globalUserChange, onUser);
  transport = vi.fn(async () => json({ code: 0, data: { userId: 'srv', nickname: 'Ann', token: 't', accessToken: 'a' } }));
  setServiceTransport(transport as never);
  vi.spyOn(pageDocument, 'replace').mockImplementation(() => {});
  vi.spyOn(pageDocument, 'reload').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.mocked(deleteProfileDatabase).mockImplementation(async () => {});
  vi.mocked(markDatabasesClearing).mockClear();
  vi.mocked(deleteProfileDatabase).mockClear();
});

afterEach(() => {
  appEventBus.off(AppEvents.globalUserChange, onUser);
  setServiceTransport(null);
  setLogSink(undefined);
  shell.uninstall();
  vi.restoreAllMocks();
});

describe('start-up', () => {
  it('strips page tokens, asks for the guest session inside its step, then follows the shell', async () => {
    localStorage.setItem('token', 'old');
    localStorage.setItem('guestUser', '{}');
    localStorage.setItem('user', JSON.stringify({ userId: 'acc-1', nickname: 'A', refreshToken: 'r', legacyTokenExpire: 1 }));
    await startAuth(runStep);
    expect(localStorage.getItem('token')).toBeNull();
    expect(localStorage.getItem('guestUser')).toBeNull();
    expect(shellCommands()).toEqual(['get_pending_logout', 'ensure_desktop_guest']);
    expect(runStep).toHaveBeenCalledWith('auth.apply_summary', expect.any(Function));
    expect(useAuthStore.getState()).toMatchObject({ ready: true, summary: guest, user: GUEST_USER });
    // A guest keeps no stored user.
    expect(localStorage.getItem('user')).toBeNull();

    shell.emit(ShellEvents.authStateChanged, view());
    await vi.waitFor(() => expect(useAuthStore.getState().user).toEqual({ userId: 'acc-1', nickname: 'Ann' }));
  });

  it('falls back to get_auth_state, and shows message and code when both fail', async () => {
    shell.fail('ensure_desktop_guest', { code: 'GUEST_FAILED', message: 'no guest' }).answer('get_auth_state', guest);
    await startAuth(runStep);
    expect(shellCommands()).toEqual(['get_pending_logout', 'ensure_desktop_guest', 'get_auth_state']);
    expect(useAuthStore.getState().ready).toBe(true);

    for (const [failure, text] of [
      [{ code: 'STORAGE_LOCKED', message: 'Locked.' }, 'Locked. (STORAGE_LOCKED)'],
      ['Command get_auth_state not found', 'Desktop authentication failed. (AUTH_NETWORK_FAILED)'],
    ] as const) {
      resetAuthForTests();
      shell.fail('get_auth_state', failure);
      await startAuth(runStep);
      expect(useAuthStore.getState()).toMatchObject({ ready: false, error: text });
    }
  });

  it('completes a pending logout of the shell before any guest session', async () => {
    const record = { profileId: 'p1', accountId: 'acc-1', reason: 'logout', nativeCleared: false };
    shell.answer('get_pending_logout', record).answer('logout_account', guest);
    await startAuth(runStep);
    await vi.waitFor(() => expect(pageDocument.replace).toHaveBeenCalledWith('/library'));
    expect(shellCommands()).toEqual(['get_pending_logout', 'logout_account', 'get_pending_logout', 'acknowledge_logout']);
    expect(vi.mocked(deleteProfileDatabase).mock.calls.map(([name]) => name).sort()).toEqual(['AppFileSystem', 'acc-1']);
    expect(localStorage.getItem('desktop.pendingLogout')).toBeNull();
    expect(useAuthStore.getState().ready).toBe(false);
  });

  it('completes the local copy when the shell has none', async () => {
    localStorage.setItem('desktop.pendingLogout', JSON.stringify({ accountId: 'acc-2', reason: 'sessionExpired' }));
    shell.answer('logout_account', guest);
    await startAuth(runStep);
    await vi.waitFor(() => expect(pageDocument.replace).toHaveBeenCalledWith('/library?sessionExpired=1'));
    expect(shell.callsOf('logout_account')[0]!.payload).toMatchObject({ sessionExpired: true });
    expect(shell.callsOf('ensure_desktop_guest')).toEqual([]);
  });
});

describe('summaries', () => {
  it('publishes only the user information of the newest summary', async () => {
    await startAuth(runStep);
    let answerFirst!: () => void;
    transport.mockImplementationOnce(
      () => new Promise<Response>((resolve) => (answerFirst = () => resolve(json({ code: 0, data: { nickname: 'Old' } })))),
    );
    shell.emit(ShellEvents.authStateChanged, view());
    await settle();
    shell.emit(ShellEvents.authStateChanged, view({ accountId: 'acc-9', displayName: 'Bo' }));
    await vi.waitFor(() => expect(useAuthStore.getState().user?.userId).toBe('acc-9'));
    answerFirst();
    await settle();
    expect(useAuthStore.getState().user).toEqual({ userId: 'acc-9', nickname: 'Ann' });
    expect(users.map((u) => u?.userId ?? u?.guestId)).toEqual(['native-desktop-guest', 'acc-9']);
    // Token fields never reach storage.
    expect(JSON.parse(localStorage.getItem('user')!)).toEqual({ userId: 'acc-9', nickname: 'Ann' });
  });

  it('asks again once after a session change', async () => {
    await startAuth(runStep);
    transport.mockRejectedValueOnce(Object.assign(new Error('The API session changed'), { code: 'API_SESSION_CHANGED' }));
    shell.emit(ShellEvents.authStateChanged, view({ status: 'offline' }));
    await vi.waitFor(() => expect(useAuthStore.getState().user).toEqual({ userId: 'acc-1', nickname: 'Ann' }));
    expect(transport).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['an HTTP failure, stored user of the account', json({}, 500), 'acc-1', { userId: 'acc-1', nickname: 'Stored', vip: 1 }],
    ['a business error, stored user of another account', json({ code: 5 }), 'x', { userId: 'acc-1', nickname: 'Ann' }],
    ['a reply without data, no stored user', json({ code: 0 }), null, { userId: 'acc-1', nickname: 'Ann' }],
  ])('falls back on %s', async (_name, reply, storedId, expected) => {
    if (storedId) localStorage.setItem('user', JSON.stringify({ userId: storedId, nickname: 'Stored', vip: 1 }));
    shell.answer('ensure_desktop_guest', view());
    transport.mockResolvedValueOnce(reply);
    await startAuth(runStep);
    expect(useAuthStore.getState().user).toEqual(expected);
  });

  it('an account without a session has no user; reauthRequired ends the session', async () => {
    shell.answer('ensure_desktop_guest', view({ status: 'idle' }));
    await startAuth(runStep);
    expect(useAuthStore.getState().user).toBeNull();
    expect(users).toEqual([null]);

    shell.answer('logout_account', guest);
    shell.emit(ShellEvents.authStateChanged, view({ status: 'reauthRequired' }));
    await vi.waitFor(() => expect(pageDocument.replace).toHaveBeenCalledWith('/library?sessionExpired=1'));
    expect(shell.callsOf('logout_account')[0]!.payload).toMatchObject({ sessionExpired: true });
    // Later summaries are ignored.
    shell.emit(ShellEvents.authStateChanged, view());
    await settle();
    expect(transport).not.toHaveBeenCalled();
  });
});

describe('the current database', () => {
  it('follows a sign-in, a guest summary and a sign-out, and is not read again between them', async () => {
    await startAuth(runStep);
    expect(getCurrentDatabase()).toBe('AppFileSystem');
    shell.emit(ShellEvents.authStateChanged, view());
    await vi.waitFor(() => expect(getCurrentDatabase()).toBe('acc-1'));

    const reads = vi.spyOn(Storage.prototype, 'getItem');
    for (let i = 0; i < 3; i++) expect(getCurrentDatabase()).toBe('acc-1');
    expect(reads.mock.calls.filter(([key]) => key === 'user')).toEqual([]);

    shell.emit(ShellEvents.authStateChanged, guest);
    await vi.waitFor(() => expect(getCurrentDatabase()).toBe('AppFileSystem'));
    shell.emit(ShellEvents.authStateChanged, view({ accountId: 'acc-2' }));
    await vi.waitFor(() => expect(getCurrentDatabase()).toBe('acc-2'));
    shell.answer('logout_account', guest);
    await logout('logout');
    expect(getCurrentDatabase()).toBe('AppFileSystem');

    // Another window's write arrives as a storage event.
    localStorage.setItem('user', JSON.stringify({ userId: 'acc-3' }));
    expect(getCurrentDatabase()).toBe('AppFileSystem');
    window.dispatchEvent(new StorageEvent('storage', { key: 'user' }));
    expect(getCurrentDatabase()).toBe('acc-3');
  });
});

describe('logout sequence', () => {
  it('marks the databases first, clears the page, and joins a second call', async () => {
    shell.answer('ensure_desktop_guest', view());
    await startAuth(runStep);
    localStorage.setItem('guestToken', 'g');
    localStorage.setItem('userLocalCache.acc-1', JSON.stringify({ tempBooksAdded: 1, theme: 'dark' }));
    localStorage.setItem('defaultLocalCache', '{broken');
    const order: string[] = [];
    vi.mocked(markDatabasesClearing).mockImplementation((names) => void order.push(`mark:${names.join(',')}`));
    registerShutdownTask(() => {
      order.push('shutdown');
      throw new Error('ignored');
    });
    shell.on('logout_account', async () => (order.push('logout_account'), guest));

    const first = logout('logout');
    const second = logout('sessionExpired');
    expect(useAuthStore.getState()).toMatchObject({ loggingOut: true, user: null, summary: null });
    await Promise.all([first, second]);
    expect(order.slice(0, 3)).toEqual(['mark:acc-1,AppFileSystem', 'shutdown', 'logout_account']);
    expect(shell.callsOf('logout_account')).toHaveLength(1);
    expect(pageDocument.replace).toHaveBeenCalledExactlyOnceWith('/library');
    expect(localStorage.getItem('guestToken')).toBeNull();
    expect(localStorage.getItem('user')).toBeNull();
    expect(JSON.parse(localStorage.getItem('userLocalCache.acc-1')!)).toEqual({ theme: 'dark' });
    expect(localStorage.getItem('defaultLocalCache')).toBeNull();
  });

  it('tries both deletions, shows the first failure and repeats on retry', async () => {
    shell.answer('ensure_desktop_guest', view());
    await startAuth(runStep);
    shell.answer('logout_account', guest);
    // The shell's record names the profile it logged out.
    shell.answer('get_pending_logout', { profileId: 'p1', accountId: 'acc-1', reason: 'logout', nativeCleared: true });
    vi.mocked(deleteProfileDatabase).mockImplementation(async (name) => {
      throw new Error(`blocked ${name}`);
    });
    await logout('logout');
    expect(vi.mocked(deleteProfileDatabase).mock.calls.map(([n]) => n)).toEqual(['acc-1', 'AppFileSystem']);
    expect(useAuthStore.getState()).toMatchObject({ loggingOut: false, error: 'blocked acc-1' });
    expect(shell.callsOf('acknowledge_logout')).toEqual([]);
    expect(JSON.parse(localStorage.getItem('desktop.pendingLogout')!)).toMatchObject({ accountId: 'acc-1' });

    vi.mocked(deleteProfileDatabase).mockImplementation(async () => {});
    retry();
    await vi.waitFor(() => expect(pageDocument.replace).toHaveBeenCalledWith('/library'));
    expect(shell.callsOf('logout_account')).toHaveLength(2);
    expect(shell.callsOf('acknowledge_logout')).toHaveLength(1);
  });

  it('shows the default text for a failure without a message; retry after a start-up error reloads', async () => {
    shell.answer('ensure_desktop_guest', view());
    await startAuth(runStep);
    shell.fail('logout_account', { code: 'AUTH_LOGOUT_FAILED' });
    await logout('logout');
    expect(useAuthStore.getState().error).toBe(LOGOUT_FAILED_MESSAGE);

    resetAuthForTests();
    shell.fail('get_pending_logout', 'down');
    await startAuth(runStep);
    retry();
    expect(pageDocument.reload).toHaveBeenCalledOnce();
  });
});

describe('sign-in actions', () => {
  it('cancels a running authorisation before starting and ignores a second press', async () => {
    shell.answer('ensure_desktop_guest', view({ status: 'authorizing', accountId: null }));
    await startAuth(runStep);
    shell.answer('cancel_desktop_auth', guest).answer('start_desktop_auth', view({ status: 'authorizing', accountId: null }), 5);
    const first = startDesktopLogin();
    void startDesktopLogin();
    expect(useAuthStore.getState().busy).toBe(true);
    await first;
    expect(shellCommands().slice(-2)).toEqual(['cancel_desktop_auth', 'start_desktop_auth']);
    expect(useAuthStore.getState()).toMatchObject({ busy: false, summary: { status: 'authorizing' } });
  });

  it.each([
    ['AUTH_UNAVAILABLE', { code: 'AUTH_UNAVAILABLE', message: 'off', retryable: false }, 'unavailable', { code: 'AUTH_UNAVAILABLE', message: 'off', retryable: false }],
    ['CREDENTIAL_UNAVAILABLE', { code: 'CREDENTIAL_UNAVAILABLE' }, 'unavailable', { code: 'CREDENTIAL_UNAVAILABLE', message: 'Desktop authentication failed.', retryable: true }],
    ['another code', { code: 'AUTH_BROWSER_OPEN_FAILED', message: 'x' }, 'failed', { code: 'AUTH_BROWSER_OPEN_FAILED', message: 'x', retryable: true }],
    ['a refusal text', 'Command start_desktop_auth not found', 'failed', { code: 'AUTH_NETWORK_FAILED', message: 'Desktop authentication failed.', retryable: true }],
  ])('a failed start with %s keeps the summary fields', async (_name, failure, status, error) => {
    shell.answer('ensure_desktop_guest', view({ status: 'idle' }));
    await startAuth(runStep);
    shell.fail('start_desktop_auth', failure);
    await startDesktopLogin();
    expect(useAuthStore.getState().summary).toEqual({ ...view({ status: 'idle' }), status, error });
  });
});
