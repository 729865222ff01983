// What the shell answers about the sign-in, and the page's records around it.
export type AuthStatus =
  | 'unavailable'
  | 'idle'
  | 'authorizing'
  | 'exchanging'
  | 'authenticated'
  | 'offline'
  | 'reauthRequired'
  | 'failed';

export interface AuthError {
  code: string;
  message: string;
  retryable: boolean;
}

export interface AuthProfile {
  id: string;
  kind: string;
  accountId: string | null;
  displayName: string | null;
  createdAt: number;
  updatedAt: number;
  lastActivatedAt: number;
}

export interface SessionView {
  status: AuthStatus;
  profile: AuthProfile | null;
  accountId: string | null;
  displayName: string | null;
  accessExpiresAt: number | null;
  error: AuthError | null;
}

export type LogoutReason = 'logout' | 'sessionExpired';

/** The shell's record also names the profile and whether it cleared its side. */
export interface PendingLogout {
  accountId: string | null;
  reason: LogoutReason;
  profileId?: string;
  nativeCleared?: boolean;
}

export type UserRecord = Record<string, unknown> & { userId?: string; nickname?: string | null; guestId?: string };
