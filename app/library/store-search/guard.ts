// The store search is for signed-in accounts outside the domestic market;
// anyone else is sent to the shelf.
import { useEffect } from 'react';
import { useAuth, useAuthStore } from '@/core/auth';
import { goToLibrary, useRouter } from '@/core/router';
import { useEnv } from '@/core/startup';

export function mayUseStoreSearch(state: { ready: boolean; token: string | null; isGuest: boolean; domestic: boolean }): boolean | null {
  if (!state.ready) return null;
  return !!state.token && !state.isGuest && !state.domestic;
}

/** True once the page may show; until then, and when refused, it shows nothing. */
export function useStoreSearchGuard(onRefused?: () => void): boolean {
  const ready = useAuthStore((s) => s.ready);
  const { token, isGuest } = useAuth();
  const { domestic } = useEnv();
  const router = useRouter();
  const allowed = mayUseStoreSearch({ ready, token, isGuest, domestic });
  useEffect(() => {
    if (allowed !== false) return;
    onRefused?.();
    goToLibrary(router, undefined, { replace: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [allowed, router]);
  return allowed === true;
}
