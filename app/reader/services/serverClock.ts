// The service's clock as seen from here: progress times are local time plus
// the offset measured once per page.
let offset = 0;

export const serverNow = () => Date.now() + offset;

export function setServerClockOffset(value: number): void {
  offset = Number.isFinite(value) ? value : 0;
}

/** Measures the offset with the given read of the service's timestamp; failures keep the old one. */
export async function syncServerClock(readTimestamp: () => Promise<unknown>): Promise<boolean> {
  try {
    const answer = await readTimestamp();
    const data = (answer as { data?: unknown })?.data;
    const stamp = Number(typeof data === 'object' && data ? (data as { timestamp?: unknown }).timestamp : data);
    if (!Number.isFinite(stamp) || stamp <= 0) return false;
    setServerClockOffset(stamp - Date.now());
    return true;
  } catch {
    // the server's clock is a refinement; without it local time stands
    return false;
  }
}

let measured: Promise<boolean> | null = null;

/** The reader's one measurement per page (GET /api/configs/timestamp, business errors silent); a failed one is tried again at the next opening. */
export function measureServerClock(): Promise<boolean> {
  measured ??= syncServerClock(async () => {
    const { apiClient } = await import('@/core/net');
    return apiClient.get('/api/configs/timestamp', { silent: true });
  }).then((ok) => {
    if (!ok) measured = null;
    return ok;
  });
  return measured;
}
