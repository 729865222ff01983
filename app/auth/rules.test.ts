import { describe, expect, it } from 'vitest';
import type { AuthStatus, SessionView } from '@/core/auth';
import { buttonLabelKey, isPageBusy, messageKey, pageAction, redirectsAway, redirectTarget, startsByItself } from './rules.ts';

const summary = (status: AuthStatus, code?: string): SessionView => ({
  status,
  profile: null,
  accountId: null,
  displayName: null,
  accessExpiresAt: null,
  error: code ? { code, message: 'm', retryable: true } : null,
});

describe('the sign-in page', () => {
  it.each([
    // status, message, action, label, starts by itself, redirects
    [null, 'common_loading', 'none', null, false, false],
    ['idle', 'desktop_auth_ready', 'start', 'desktop_auth_open_browser', true, false],
    ['authorizing', 'desktop_auth_waiting', 'cancel', 'desktop_auth_cancel', false, false],
    ['exchanging', 'desktop_auth_exchanging', 'none', null, false, false],
    ['authenticated', 'desktop_auth_success', 'none', null, false, true],
    ['unavailable', 'desktop_auth_unavailable', 'back', 'nav_back_to_library', false, false],
    ['failed', 'desktop_auth_error_generic', 'start', 'desktop_auth_retry', false, false],
    ['offline', 'desktop_auth_offline', 'start', 'desktop_auth_retry', false, false],
    ['reauthRequired', 'desktop_auth_reauth_required', 'start', 'desktop_auth_retry', false, false],
  ] as const)('status %s', (status, key, action, label, starts, redirects) => {
    const view = status ? summary(status) : null;
    expect(messageKey(view)).toBe(key);
    expect(pageAction(view, false)).toBe(action);
    expect(buttonLabelKey(pageAction(view, false), view)).toBe(label);
    expect(startsByItself(view)).toBe(starts);
    expect(redirectsAway(view)).toBe(redirects);
  });

  it.each([
    ['AUTH_BROWSER_OPEN_FAILED', 'desktop_auth_error_browser'],
    ['AUTH_CALLBACK_DUPLICATE', 'desktop_auth_error_expired'],
    ['AUTH_SESSION_EXPIRED', 'desktop_auth_error_expired'],
    ['AUTH_CANCELLED', 'desktop_auth_cancelled'],
    ['AUTH_CODE_REJECTED', 'desktop_auth_error_rejected'],
    ['AUTH_NETWORK_FAILED', 'desktop_auth_error_network'],
    ['AUTH_PKCE_FAILED', 'desktop_auth_error_verification'],
    ['AUTH_STATE_INVALID', 'desktop_auth_error_verification'],
    ['AUTH_REAUTH_REQUIRED', 'desktop_auth_reauth_required'],
    ['CREDENTIAL_UNAVAILABLE', 'desktop_auth_unavailable'],
    ['SOMETHING_ELSE', 'desktop_auth_error_generic'],
    ['toString', 'desktop_auth_error_generic'],
  ])('error %s shows %s', (code, key) => {
    expect(messageKey(summary('failed', code))).toBe(key);
  });

  it('offers the browser again once the reader came back while authorising', () => {
    const waiting = summary('authorizing');
    expect(isPageBusy(false, waiting, false)).toBe(true);
    expect(pageAction(waiting, true)).toBe('start');
    expect(buttonLabelKey('start', waiting)).toBe('desktop_auth_open_browser');
    expect(isPageBusy(false, waiting, true)).toBe(false);
    expect(isPageBusy(true, waiting, true)).toBe(true);
    // Coming back matters only while authorising.
    expect(pageAction(summary('failed'), true)).toBe('start');
    expect(pageAction(summary('exchanging'), true)).toBe('none');
  });

  it.each([
    [null, '/library'],
    ['', '/library'],
    ['/reader?ids=1', '/reader?ids=1'],
    ['/library/notes', '/library/notes'],
    ['//evil.example/x', '/library'],
    ['https://evil.example/', '/library'],
    ['library', '/library'],
    ['/\\evil.example', '/library'],
    ['/reader\n', '/library'],
    ['/reader\u0085', '/library'],
    ['/auth', '/library'],
    ['/auth?redirect=/x', '/library'],
    ['/auth/callback', '/library'],
    ['/authors', '/authors'],
  ])('redirect %j goes to %s', (value, target) => {
    expect(redirectTarget(value)).toBe(target);
  });
});
