// The page's view of the sign-in: the shell's newest summary, the user record
// derived from it, and the logout screen. Every step re-checks after a wait
// whether a newer summary or a logout overtook it.
import { create } from 'zustand';
import { appEventBus, AppEvents } from '@/core/events';
import { setLocalCacheUser } from '@/core/theme';
import { authClient } from './client.ts';
import { pageDocument } from './document.ts';
import { hasPendingLogout, logoutAccount, resetLogoutForTests } from './logout.ts';
import { readStoredUser, removeLeftoverTokens, storeUser, USER_TOKEN_FIELDS, withoutFields } from './storage.ts';
import type { AuthError, AuthStatus, LogoutReason, PendingLogout, SessionView, UserRecord } from './types.ts';

export const GUEST_USER: UserRecord = Object.freeze({ guestId: 'native-desktop-guest' });
/** A key: the provider shows it through i18n, other failures as their own text. */
export const LOGOUT_FAILED_MESSAGE = 'auth_logout_failed';
const DEFAULT_CODE = 'AUTH_NETWORK_FAILED';
const DEFAULT_MESSAGE = 'Desktop authentication failed.';
const UNAVAILABLE_CODES = new Set(['AUTH_UNAVAILABLE', 'CREDENTIAL_UNAVAILABLE']);

export interface AuthState {
  ready: boolean;
  summary: SessionView | null;
  user: UserRecord | null;
  busy: boolean;
  loggingOut: boolean;
  /** Shown instead of the application, with a retry button. */
  error: string | null;
}

const initial: AuthState = { ready: false, summary: null, user: null, busy: false, loggingOut: false, error: null };

export const useAuthStore = create<AuthState>(() => ({ ...initial }));

const set = (patch: Partial<AuthState>) => useAuthStore.setState(patch);

let newestSummary = 0;
let actionRunning = false;
let keptRecord: PendingLogout | null = null;
let pageLogout: Promise<void> | null = null;

function field(error: unknown, name: 'code' | 'message'): string | undefined {
  const value = typeof error === 'object' && error !== null ? (error as Record<string, unknown>)[name] : undefined;
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function authFailure(error: unknown): AuthError {
  const retryable = typeof error === 'object' && error !== null ? (error as { retryable?: unknown }).retryable : undefined;
  return {
    code: field(error, 'code') ?? DEFAULT_CODE,
    message: field(error, 'message') ?? DEFAULT_MESSAGE,
    retryable: retryable !== false,
  };
}

function publishUser(user: UserRecord | null): void {
  storeUser(user?.guestId ? null : user);
  setLocalCacheUser(typeof user?.userId === 'string' ? user.userId : null);
  set({ user });
  void appEventBus.dispatch(AppEvents.globalUserChange, user);
}

function isApiSessionChange(error: unknown): boolean {
  return field(error, 'code') === 'API_SESSION_CHANGED';
}

async function userInfoFor(ticket: number): Promise<Record<string, unknown>> {
  try {
    return await authClient.userInfo();
  } catch (error) {
    if (!isApiSessionChange(error) || ticket !== newestSummary) throw error;
    return authClient.userInfo();
  }
}

async function accountUser(view: SessionView, ticket: number): Promise<UserRecord | undefined> {
  const accountId = view.accountId ?? undefined;
  let user: UserRecord;
  try {
    const info = await userInfoFor(ticket);
    user = withoutFields({ ...info, userId: accountId ?? (info.userId as string | undefined) }, USER_TOKEN_FIELDS);
  } catch {
    const stored = readStoredUser();
    user = stored && stored.userId === accountId ? stored : { userId: accountId, nickname: view.displayName };
  }
  return ticket === newestSummary && !hasPendingLogout() ? user : undefined;
}

export async function applySummary(view: SessionView): Promise<void> {
  if (hasPendingLogout()) return;
  if (view.status === 'reauthRequired' && view.accountId) {
    void logout('sessionExpired', { accountId: view.accountId, reason: 'sessionExpired' });
    return;
  }
  const ticket = ++newestSummary;
  set({ summary: view });
  if (view.status === 'authenticated' || view.status === 'offline') {
    const user = await accountUser(view, ticket);
    if (user) publishUser(user);
    return;
  }
  publishUser(view.accountId ? null : GUEST_USER);
}

/** The error text of a start-up that could not reach the shell. */
export function startupErrorText(error: unknown): string {
  const { code, message } = authFailure(error);
  return `${message} (${code})`;
}

let started = false;

/** Runs once per page, when the provider mounts. */
export async function startAuth(runStep: <T>(stage: string, work: () => Promise<T>) => Promise<T>): Promise<void> {
  if (started) return;
  started = true;
  try {
    removeLeftoverTokens();
    const pending = await authClient.pendingLogout();
    if (pending) {
      void logout(pending.reason, pending);
      return;
    }
    const summary = await authClient.ensureGuest().catch(() => authClient.state());
    await runStep('auth.apply_summary', () => applySummary(summary));
    if (!hasPendingLogout()) set({ ready: true });
    await authClient.listen((view) => void applySummary(view));
  } catch (error) {
    set({ error: startupErrorText(error) });
  }
}

/** One logout at a time; the page ends with a new document. */
export function logout(reason: LogoutReason, record?: PendingLogout): Promise<void> {
  if (pageLogout) return pageLogout;
  const kept: PendingLogout = record ?? keptRecord ?? { accountId: useAuthStore.getState().summary?.accountId ?? null, reason };
  keptRecord = kept;
  set({ error: null, user: null, summary: null, loggingOut: true });
  pageLogout = logoutAccount(kept).then(
    () => {
      pageDocument.replace(kept.reason === 'sessionExpired' ? '/library?sessionExpired=1' : '/library');
    },
    (error: unknown) => {
      pageLogout = null;
      set({ loggingOut: false, error: field(error, 'message') ?? LOGOUT_FAILED_MESSAGE });
    },
  );
  return pageLogout;
}

/** The retry button: the kept logout again, or a fresh document. */
export function retry(): void {
  if (keptRecord) void logout(keptRecord.reason, keptRecord);
  else pageDocument.reload();
}

function failedSummary(error: unknown): SessionView {
  const previous = useAuthStore.getState().summary;
  const failure = authFailure(error);
  const status: AuthStatus = UNAVAILABLE_CODES.has(failure.code) ? 'unavailable' : 'failed';
  return {
    status,
    profile: previous?.profile ?? null,
    accountId: previous?.accountId ?? null,
    displayName: previous?.displayName ?? null,
    accessExpiresAt: previous?.accessExpiresAt ?? null,
    error: failure,
  };
}

async function runAction(work: () => Promise<SessionView>): Promise<void> {
  if (actionRunning || pageLogout || hasPendingLogout()) return;
  actionRunning = true;
  set({ busy: true });
  try {
    let view: SessionView;
    try {
      view = await work();
    } catch (error) {
      // The shell's session is unchanged; the page only shows why it failed.
      set({ summary: failedSummary(error) });
      return;
    }
    await applySummary(view);
  } finally {
    actionRunning = false;
    set({ busy: false });
  }
}

export function startDesktopLogin(): Promise<void> {
  return runAction(async () => {
    if (useAuthStore.getState().summary?.status === 'authorizing') await authClient.cancel();
    return authClient.start();
  });
}

export function cancelDesktopLogin(): Promise<void> {
  return runAction(() => authClient.cancel());
}

/** Re-applies the current summary (the account pages ask after a change). */
export async function refreshUserInfo(): Promise<void> {
  const summary = useAuthStore.getState().summary;
  if (summary) await applySummary(summary);
}

export function updateProfile(patch: Partial<UserRecord>): void {
  const current = useAuthStore.getState().user;
  if (!current || current.guestId) return;
  const user = withoutFields({ ...current, ...patch, userId: current.userId }, USER_TOKEN_FIELDS);
  storeUser(user);
  set({ user });
}

export function resetAuthForTests(): void {
  resetLogoutForTests();
  useAuthStore.setState({ ...initial });
  newestSummary = 0;
  actionRunning = false;
  keptRecord = null;
  pageLogout = null;
  started = false;
}
