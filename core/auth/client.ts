// The shell's sign-in commands and the service's user information.
import { listen, ShellEvents, type Unlisten } from '@/core/bridge';
import { invokeNative } from '@/core/logging';
import { apiClient, type ApiEnvelope } from '@/core/net';
import { asPendingLogout, isObject, readLocalPendingLogout } from './storage.ts';
import type { PendingLogout, SessionView } from './types.ts';

const INVALID_USER_INFO = 'Invalid user information response';

// axios marks its own errors; reading the mark keeps axios out of this module.
function httpStatusOf(error: unknown): number | undefined {
  if (!isObject(error) || error.isAxiosError !== true || !isObject(error.response)) return undefined;
  return typeof error.response.status === 'number' ? error.response.status : undefined;
}

async function fetchUserInfo(): Promise<Record<string, unknown>> {
  let envelope: ApiEnvelope;
  try {
    envelope = (await apiClient.get('/api/users', { silent: true })) as unknown as ApiEnvelope;
  } catch (error) {
    const status = httpStatusOf(error);
    if (status !== undefined) throw new Error(`User information HTTP ${status}`);
    // The client rejects a business error with its envelope.
    if (isObject(error) && 'code' in error && !(error instanceof Error)) throw new Error(INVALID_USER_INFO);
    throw error;
  }
  if (!isObject(envelope) || String(envelope.code) !== '0' || !isObject(envelope.data)) throw new Error(INVALID_USER_INFO);
  return envelope.data;
}

export const authClient = {
  state: () => invokeNative<SessionView>('get_auth_state'),
  ensureGuest: () => invokeNative<SessionView>('ensure_desktop_guest'),
  start: () => invokeNative<SessionView>('start_desktop_auth'),
  cancel: () => invokeNative<SessionView>('cancel_desktop_auth'),
  shellPendingLogout: async (): Promise<PendingLogout | null> => asPendingLogout(await invokeNative('get_pending_logout')),
  async pendingLogout(): Promise<PendingLogout | null> {
    return (await authClient.shellPendingLogout()) ?? readLocalPendingLogout();
  },
  logout: (record: PendingLogout) =>
    invokeNative<SessionView>('logout_account', { sessionExpired: record.reason === 'sessionExpired' }),
  acknowledgeLogout: () => invokeNative<null>('acknowledge_logout'),
  userInfo: fetchUserInfo,
  listen: (handler: (view: SessionView) => void): Promise<Unlisten> =>
    listen<SessionView>(ShellEvents.authStateChanged, (event) => handler(event.payload)),
};
