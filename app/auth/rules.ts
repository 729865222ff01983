// What the sign-in page shows and offers for a summary.
import type { AuthStatus, SessionView } from '@/core/auth';

export type PageAction = 'start' | 'cancel' | 'back' | 'none';

const ERROR_KEYS: Record<string, string> = {
  AUTH_BROWSER_OPEN_FAILED: 'desktop_auth_error_browser',
  AUTH_CALLBACK_DUPLICATE: 'desktop_auth_error_expired',
  AUTH_SESSION_EXPIRED: 'desktop_auth_error_expired',
  AUTH_CANCELLED: 'desktop_auth_cancelled',
  AUTH_CODE_REJECTED: 'desktop_auth_error_rejected',
  AUTH_NETWORK_FAILED: 'desktop_auth_error_network',
  AUTH_PKCE_FAILED: 'desktop_auth_error_verification',
  AUTH_STATE_INVALID: 'desktop_auth_error_verification',
  AUTH_REAUTH_REQUIRED: 'desktop_auth_reauth_required',
  CREDENTIAL_UNAVAILABLE: 'desktop_auth_unavailable',
};

interface StatusRow {
  key: string;
  action: PageAction;
  startsByItself?: true;
  redirects?: true;
}

const STATUS_ROWS: Record<AuthStatus, StatusRow> = {
  idle: { key: 'desktop_auth_ready', action: 'start', startsByItself: true },
  authorizing: { key: 'desktop_auth_waiting', action: 'cancel' },
  exchanging: { key: 'desktop_auth_exchanging', action: 'none' },
  authenticated: { key: 'desktop_auth_success', action: 'none', redirects: true },
  unavailable: { key: 'desktop_auth_unavailable', action: 'back' },
  failed: { key: 'desktop_auth_error_generic', action: 'start' },
  offline: { key: 'desktop_auth_offline', action: 'start' },
  reauthRequired: { key: 'desktop_auth_reauth_required', action: 'start' },
};

const LOADING: StatusRow = { key: 'common_loading', action: 'none' };

function rowOf(summary: SessionView | null): StatusRow {
  return (summary && STATUS_ROWS[summary.status]) || LOADING;
}

export function messageKey(summary: SessionView | null): string {
  const code = summary?.error?.code;
  return (code && Object.hasOwn(ERROR_KEYS, code) ? ERROR_KEYS[code] : undefined) ?? rowOf(summary).key;
}

/** `returned`: the reader left the window while authorising and came back. */
export function pageAction(summary: SessionView | null, returned: boolean): PageAction {
  if (summary?.status === 'authorizing' && returned) return 'start';
  return rowOf(summary).action;
}

export function startsByItself(summary: SessionView | null): boolean {
  return rowOf(summary).startsByItself === true;
}

export function redirectsAway(summary: SessionView | null): boolean {
  return rowOf(summary).redirects === true;
}

export function isPageBusy(providerBusy: boolean, summary: SessionView | null, returned: boolean): boolean {
  return providerBusy || (summary?.status === 'authorizing' && !returned);
}

export function buttonLabelKey(action: PageAction, summary: SessionView | null): string | null {
  switch (action) {
    case 'back':
      return 'nav_back_to_library';
    case 'cancel':
      return 'desktop_auth_cancel';
    case 'start':
      return summary?.status === 'idle' || summary?.status === 'authorizing' ? 'desktop_auth_open_browser' : 'desktop_auth_retry';
    case 'none':
      return null;
  }
}

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;

/** Where the page goes after a sign-in: only a path of this app, never the page itself. */
export function redirectTarget(redirect: string | null): string {
  const fallback = '/library';
  if (!redirect || !redirect.startsWith('/') || redirect.startsWith('//')) return fallback;
  if (redirect.includes('\\') || CONTROL.test(redirect)) return fallback;
  if (redirect === '/auth' || redirect.startsWith('/auth?') || redirect.startsWith('/auth/')) return fallback;
  return redirect;
}
