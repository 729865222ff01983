import { useMemo } from 'react';
import { cancelDesktopLogin, logout, refreshUserInfo, startDesktopLogin, updateProfile, useAuthStore } from './state.ts';
import type { SessionView, UserRecord } from './types.ts';

const SESSION_TOKEN = 'native-desktop-session';
const GUEST_TOKEN = 'native-desktop-guest';

// The account page's deletion hook and the drive link exist for pages built
// for other hosts; on the desktop they do nothing.
const logoff = async (): Promise<void> => {};
/** The drive link of hosts that have one; `userInfo` names the linked account. */
export interface GoogleDriveLink {
  connect(): Promise<boolean>;
  disconnect(): Promise<void>;
  getToken(): Promise<string | null>;
  userInfo: { email?: string } | null;
  result: unknown;
}

const googleDrive: GoogleDriveLink = Object.freeze({
  connect: async () => false,
  disconnect: async () => {},
  getToken: async () => null,
  userInfo: null,
  result: null,
});

export function tokenOf(summary: SessionView | null): string | null {
  if (!summary) return null;
  if (!summary.accountId) return GUEST_TOKEN;
  return summary.status === 'authenticated' || summary.status === 'offline' ? SESSION_TOKEN : null;
}

export interface AuthContextValue {
  token: string | null;
  user: UserRecord | null;
  isGuest: boolean;
  getUserInfo: () => Promise<void>;
  updateProfile: (patch: Partial<UserRecord>) => void;
  logout: () => Promise<void>;
  logoff: () => Promise<void>;
  googleDrive: GoogleDriveLink;
  desktopSummary: SessionView | null;
  desktopBusy: boolean;
  startDesktopLogin: () => Promise<void>;
  cancelDesktopLogin: () => Promise<void>;
}

export function useAuth(): AuthContextValue {
  const summary = useAuthStore((state) => state.summary);
  const user = useAuthStore((state) => state.user);
  const busy = useAuthStore((state) => state.busy);
  return useMemo(
    () => ({
      token: tokenOf(summary),
      user,
      isGuest: !summary?.accountId,
      getUserInfo: refreshUserInfo,
      updateProfile,
      logout: () => logout('logout'),
      logoff,
      googleDrive,
      desktopSummary: summary,
      desktopBusy: busy,
      startDesktopLogin,
      cancelDesktopLogin,
    }),
    [summary, user, busy],
  );
}
