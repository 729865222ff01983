// The shell's request contexts for the API session: one cached and one
// being asked for. Any session or sign-in event drops both, and a context
// that arrives after such a drop is never used.
import { assertSessionCurrent, listen, ShellEvents, type ApiSession } from '@/core/bridge/index.ts';
import { invokeNative } from '@/core/logging/index.ts';

export interface WebviewRequestContext {
  refreshAfter: number;
  baseUrl: string;
  headers: Record<string, string>;
  credentialVersion: string;
  account: boolean;
}

let cached: { key: string; value: WebviewRequestContext } | null = null;
// The shell's "no service is set up for guests" lasts as long as its settings,
// so it is asked once per API session, not for every request.
let notSetUp: { key: string; error: unknown } | null = null;
let pending: { key: string; promise: Promise<WebviewRequestContext | null> } | null = null;
let epoch = 0;
let listenersInstall: Promise<void> | null = null;

function dropCache(): void {
  epoch += 1;
  cached = null;
  pending = null;
}

async function installListeners(): Promise<void> {
  const first = await listen(ShellEvents.apiSessionChanged, dropCache);
  try {
    await listen(ShellEvents.authStateChanged, dropCache);
  } catch (error) {
    await first().catch(() => {});
    throw error;
  }
}

function ensureListeners(): Promise<void> {
  listenersInstall ??= installListeners().catch((error) => {
    listenersInstall = null;
    throw error;
  });
  return listenersInstall;
}

function ask(session: ApiSession, rejectedVersion: string | undefined, invalidate: boolean) {
  return invokeNative<WebviewRequestContext>('get_webview_request_context', {
    profileId: session.profileId,
    generation: session.generation,
    rejectedVersion,
    invalidate,
  });
}

const isNotSetUp = (error: unknown) =>
  typeof error === 'object' && error !== null && (error as { code?: unknown }).code === 'GUEST_AUTH_UNAVAILABLE' && (error as { retryable?: unknown }).retryable === false;

// Null when the cache was dropped while the shell answered.
async function request(session: ApiSession, key: string, rejectedVersion: string | undefined) {
  const seen = epoch;
  const value = await ask(session, rejectedVersion, false).catch((error: unknown) => {
    if (isNotSetUp(error)) notSetUp = { key, error };
    throw error;
  });
  await assertSessionCurrent(session);
  if (epoch !== seen) return null;
  cached = { key, value };
  return value;
}

export async function getRequestContext(
  session: ApiSession,
  rejectedVersion?: string,
  invalidate = false,
): Promise<WebviewRequestContext> {
  await ensureListeners();
  await assertSessionCurrent(session);
  if (invalidate) {
    dropCache();
    return ask(session, rejectedVersion, true);
  }
  const key = JSON.stringify([session.profileId, session.generation]);
  if (notSetUp?.key === key) throw notSetUp.error;
  for (;;) {
    if (cached?.key === key) {
      const { value } = cached;
      if (Date.now() < value.refreshAfter && value.credentialVersion !== rejectedVersion) return value;
      dropCache();
    }
    if (pending?.key !== key) {
      const entry = { key, promise: request(session, key, rejectedVersion) };
      pending = entry;
      const clear = () => {
        if (pending === entry) pending = null;
      };
      entry.promise.then(clear, clear);
    }
    const value = await pending!.promise;
    if (value) return value;
  }
}

/** Forgets the cache and the listeners; for tests that install a fresh fake shell. */
export function resetRequestContextForTests(): void {
  cached = null;
  notSetUp = null;
  pending = null;
  epoch = 0;
  listenersInstall = null;
}
