import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import type { HistoryEntry } from './support/fake-shell.ts';

const profile = { id: 'profile-1', kind: 'account', accountId: 'acc-1', displayName: 'Ann', createdAt: 1, updatedAt: 1, lastActivatedAt: 1 };
const summary = (status: string, accountId: string | null = null, error: unknown = null) => ({
  status,
  profile: { ...profile, accountId },
  accountId,
  displayName: accountId ? 'Ann' : null,
  accessExpiresAt: null,
  error,
});

type ShellWindow = { __fakeShell: { history(): HistoryEntry[]; answer(cmd: string, a: unknown): void; emit(e: string, p: unknown): void } };

describe('sign-in and logout in Chromium with a fake shell', () => {
  const { start } = useAppSuite();

  const history = (app: AppPage) => app.page.evaluate(() => (window as unknown as ShellWindow).__fakeShell.history());
  const AUTH_COMMANDS = new Set(['get_pending_logout', 'ensure_desktop_guest', 'get_auth_state', 'logout_account', 'acknowledge_logout', 'start_desktop_auth', 'cancel_desktop_auth']);
  const commands = async (app: AppPage) => (await history(app)).map((call) => call.cmd).filter((cmd) => AUTH_COMMANDS.has(cmd));
  const databases = (app: AppPage) => app.page.evaluate(async () => (await indexedDB.databases()).map((db) => db.name).sort());
  const shellDo = (app: AppPage, run: string) => app.page.evaluate(`(() => { const shell = window.__fakeShell; ${run} })()`);

  test('a pending logout at start clears both databases and lands on /library before any guest session', async () => {
    // A document of the app origin that does not run the app makes the databases.
    const app = await start('/locales/en.json', {
      answers: {
        get_pending_logout: { value: { profileId: 'profile-1', accountId: 'acc-1', reason: 'logout', nativeCleared: false } },
        logout_account: { value: summary('idle') },
      },
    });
    await app.page.evaluate(() =>
      Promise.all(
        ['acc-1', 'AppFileSystem', 'other-account'].map(
          (name) =>
            new Promise((done, fail) => {
              const request = indexedDB.open(name);
              request.onsuccess = () => done(request.result.close());
              request.onerror = () => fail(request.error);
            }),
        ),
      ),
    );
    await app.page.goto(`${app.origin}/library`);
    await app.page.getByTestId('route-library').waitFor();
    expect(new URL(app.page.url()).pathname).toBe('/library');
    // The new document's guest may have opened a fresh guest database by now.
    expect((await databases(app)).filter((name) => name !== 'AppFileSystem')).toEqual(['other-account']);
    const guest = await app.page.evaluate(async () => (await indexedDB.databases()).find((db) => db.name === 'AppFileSystem'));
    expect(guest === undefined || guest.version !== 1).toBe(true);
    const calls = await commands(app);
    const acknowledged = calls.indexOf('acknowledge_logout');
    expect(calls.slice(0, acknowledged + 1)).toEqual(['get_pending_logout', 'logout_account', 'get_pending_logout', 'acknowledge_logout']);
    // The new document asks for the guest session only afterwards.
    expect(calls.slice(acknowledged + 1)).toEqual(['get_pending_logout', 'ensure_desktop_guest']);
    expect(await app.page.evaluate(() => localStorage.getItem('desktop.pendingLogout'))).toBeNull();
  });

  test('reauthRequired for an account ends at /library?sessionExpired=1', async () => {
    const app = await start('/library', { answers: { logout_account: { value: summary('idle') } } });
    await app.page.getByTestId('route-library').waitFor();
    await shellDo(app, `shell.emit('folivox://auth-state-changed', ${JSON.stringify(summary('reauthRequired', 'acc-1'))});`);
    await app.page.waitForURL('**/library?sessionExpired=1');
    await app.page.getByTestId('route-library').waitFor();
    const logout = (await history(app)).find((call) => call.cmd === 'logout_account');
    expect(logout?.payload).toMatchObject({ sessionExpired: true });
    expect(logout?.page).toBe('/library');
  });

  test('the sign-in page starts once by itself and offers the browser again after the reader comes back', async () => {
    const app = await start('/auth', { answers: { start_desktop_auth: { value: summary('authorizing') }, cancel_desktop_auth: { value: summary('idle') } } });
    const message = app.page.getByTestId('auth-message');
    await expect.poll(() => message.textContent()).toBe('Complete login and approve this PC in your browser.');
    await expect(app.page.getByRole('heading').textContent()).resolves.toBe('Log in to Folivox AI PC');
    const button = app.page.getByRole('button', { name: 'Cancel' });
    await expect(button.isDisabled()).resolves.toBe(true);

    // Into the browser and back.
    await shellDo(app, `shell.answer('window:is_focused', { value: false }); window.dispatchEvent(new Event('blur'));`);
    await shellDo(app, `shell.answer('window:is_focused', { value: true }); window.dispatchEvent(new Event('focus'));`);
    const again = app.page.getByRole('button', { name: 'Open browser' });
    await expect.poll(() => again.isEnabled()).toBe(true);
    await again.click();
    await expect.poll(async () => (await commands(app)).filter((c) => c.endsWith('_desktop_auth'))).toEqual([
      'start_desktop_auth',
      'cancel_desktop_auth',
      'start_desktop_auth',
    ]);
    await expect.poll(() => app.page.getByRole('button', { name: 'Cancel' }).isDisabled()).toBe(true);

    // Back at idle the page waits for the reader instead of starting again.
    await shellDo(app, `shell.emit('folivox://auth-state-changed', ${JSON.stringify(summary('idle', null, { code: 'AUTH_CANCELLED', message: 'x', retryable: true }))});`);
    await expect.poll(() => message.textContent()).toBe('Login was cancelled. You can start again.');
    await app.page.waitForTimeout(300);
    expect((await commands(app)).filter((c) => c === 'start_desktop_auth')).toHaveLength(2);
  });

  test.each([
    ['a path of the app', '/library/notes', '/library/notes'],
    ['a protocol-relative address', '//evil.example/x', '/library'],
    ['a path below the sign-in page', '/auth/again', '/library'],
  ])('after sign-in, %s as redirect', async (_name, redirect, landing) => {
    const app = await start(`/auth?redirect=${encodeURIComponent(redirect)}`, {
      answers: { ensure_desktop_guest: { value: summary('authenticated', 'acc-1') } },
    });
    await expect.poll(() => new URL(app.page.url()).pathname, { timeout: 15_000 }).toBe(landing);
    expect((await commands(app)).filter((c) => c === 'start_desktop_auth')).toEqual([]);
  });
});
