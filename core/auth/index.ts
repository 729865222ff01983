// The page's side of the sign-in: the shell's summary, the user record, the
// logout that clears the page's data, and the provider that shows them.
export { authClient } from './client.ts';
export { hasPendingLogout, logoutAccount } from './logout.ts';
export {
  applySummary,
  cancelDesktopLogin,
  GUEST_USER,
  LOGOUT_FAILED_MESSAGE,
  logout,
  resetAuthForTests,
  startAuth,
  startDesktopLogin,
  useAuthStore,
  type AuthState,
} from './state.ts';
export { AuthProvider, LOGOUT_SPINNER_LABEL, type AuthProviderProps } from './AuthProvider.tsx';
export { useAuth, type AuthContextValue, type GoogleDriveLink } from './useAuth.ts';
export type { AuthError, AuthProfile, AuthStatus, LogoutReason, PendingLogout, SessionView, UserRecord } from './types.ts';
