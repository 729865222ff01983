// The service's clock as seen from here: progress times are local time plus
// the offset measured once per page.
let offset = 0;

export const serverNow = () => Date.now() + offset;

export function setServerClockOffset(value: number): void {
  offset = Number.isFinite(value) ? value : 0;
}

/** Measures the offset with the given read of the service's timestamp; failures keep the old one. */
export async function syncServerClock(readTimestamp: () => Promise<unknown>): Promise<void> {
  try {
    const answer = await readTimestamp();
    const data = (answer as { data?: unknown })?.data;
    const stamp = Number(typeof data === 'object' && data ? (data as { timestamp?: unknown }).timestamp : data);
    if (Number.isFinite(stamp) && stamp > 0) setServerClockOffset(stamp - Date.now());
  } catch {
    // the server's clock is a refinement; without it local time stands
  }
}
