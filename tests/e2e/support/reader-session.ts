// What the reader's browser tests do the same way: move the page to a route,
// wait for the book view's first location, sign the page in through the fake
// shell, hand files over as the shell does, and read a store of a profile
// database.
import { expect } from 'vitest';
import type { AppPage } from './app-page.ts';
import type { FakeAnswer } from './fake-shell.ts';
import { serviceContextAnswer } from './service-context.ts';

/** Moves the page to a route as the app's own links do, without a reload. */
export async function goTo(app: AppPage, href: string): Promise<void> {
  await app.page.evaluate((target) => {
    history.pushState(null, '', target);
    dispatchEvent(new PopStateEvent('popstate'));
  }, href);
}

/** Waits until the book view has shown its first location. */
export async function readerShown(app: AppPage): Promise<void> {
  await app.page.waitForFunction(() => !!(document.querySelector('vox-view') as { lastLocation?: unknown } | null)?.lastLocation, null, {
    timeout: 20_000,
  });
}

/** Opens the reader at `query` (such as `ids=<key>`) and waits for its first page. */
export async function openReader(app: AppPage, query: string): Promise<void> {
  await goTo(app, `/reader?${query}`);
  await readerShown(app);
}

/** The CFI of the location the book view shows, or null. */
export const shownCfi = (app: AppPage) =>
  app.page.evaluate(() => (document.querySelector('vox-view') as { lastLocation?: { cfi?: string } } | null)?.lastLocation?.cfi ?? null);

/** The sign-in state the shell reports for `account`. */
export function signedInState(account: string) {
  return {
    status: 'authenticated',
    profile: { id: 'profile-2', kind: 'account', accountId: account, displayName: 'Ann', createdAt: 1, updatedAt: 1, lastActivatedAt: 1 },
    accountId: account,
    displayName: 'Ann',
    accessExpiresAt: null,
    error: null,
  };
}

/** The fake shell's answers for a page that starts signed in as `account`, its service calls going to `baseUrl`. */
export function signedInAnswers(account: string, baseUrl: string): Record<string, FakeAnswer> {
  return {
    get_auth_state: { value: signedInState(account) },
    ensure_desktop_guest: { value: signedInState(account) },
    get_api_session: { value: { database: account, generation: 1, profileId: 'profile-2' } },
    get_webview_request_context: serviceContextAnswer(baseUrl, { account: true, token: 'account-token' }),
  };
}

/**
 * Signs the page in as `account`: the fake shell answers the session, the
 * sign-in state and a request context pointing at the fake service, then
 * tells the page they changed. Waits until the page has stored the user.
 */
export async function signIn(app: AppPage, serviceBaseUrl: string, account: string): Promise<void> {
  const context = serviceContextAnswer(serviceBaseUrl, { account: true, token: 'account-token' });
  await app.page.evaluate(
    ([session, auth, answer]) => {
      const shell = (window as unknown as { __fakeShell: { answer(cmd: string, answer: unknown): void; emit(name: string, payload: unknown): void } }).__fakeShell;
      shell.answer('get_api_session', { value: session });
      shell.answer('get_auth_state', { value: auth });
      shell.answer('get_webview_request_context', answer);
      shell.emit('folivox://api-session-changed', {});
      shell.emit('folivox://auth-state-changed', auth);
    },
    [{ database: account, generation: 1, profileId: 'profile-2' }, signedInState(account), context] as const,
  );
  await expect.poll(() => app.page.evaluate(() => localStorage.getItem('user')), { timeout: 15_000 }).toContain(account);
}

/** Runs `body` in the page with `shell` the fake shell. */
export const shellDo = (app: AppPage, body: string) => app.page.evaluate(`(() => { const shell = window.__fakeShell; ${body} })()`);

/** The next take_pending_open_files answers `batches`, later ones nothing; then the shell says files wait. */
export async function handOver(app: AppPage, batches: unknown[], reads: Record<string, FakeAnswer> = {}): Promise<void> {
  const answers: Record<string, FakeAnswer> = { take_pending_open_files: { value: batches, then: { value: [] } } };
  for (const [token, answer] of Object.entries(reads)) answers[`read_external_file:${token}`] = answer;
  await shellDo(
    app,
    `for (const [cmd, answer] of Object.entries(${JSON.stringify(answers)})) shell.answer(cmd, answer);
     shell.emit('folivox://external-files', null);`,
  );
}

/** Waits until the shelf has loaded and the hand-over drain at start has run. */
export async function shelfReady(app: AppPage): Promise<void> {
  await app.page.locator('[data-testid="route-library"][data-shelf-loaded="true"]').waitFor();
  // later hand-overs come through the event
  await expect.poll(async () => (await app.calls('take_pending_open_files')).length).toBeGreaterThan(0);
}

/** Every value of one store of a profile database. */
export const readStore = <T = unknown>(app: AppPage, database: string, store: string) =>
  app.page.evaluate(
    ([db, name]) =>
      new Promise<T[]>((resolve, reject) => {
        const request = indexedDB.open(db);
        request.onerror = () => reject(request.error);
        request.onsuccess = () => {
          const all = request.result.transaction(name, 'readonly').objectStore(name).getAll();
          all.onsuccess = () => {
            request.result.close();
            resolve(all.result as T[]);
          };
          all.onerror = () => reject(all.error);
        };
      }),
    [database, store] as const,
  );
