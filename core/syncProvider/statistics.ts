// The guest's reading statistics and the part of them the account has not
// been sent yet.
import { GUEST_DATABASE, idbRequest, notifyLocalChange, runLocalTransaction, type Checkpoint } from '@/core/db';

export interface GuestDailyStat {
  day: string;
  readingTime: number;
  targetReadingTime?: number;
  readingBooks: string;
  finishedBooks: string;
  questions: string;
  notes: string;
}

export interface GuestStatistics {
  startDay: string;
  endDay: string;
  dailyStats: GuestDailyStat[];
  /** Seconds since the epoch of the first use. */
  useStatisticFunTime?: number;
}

export const GUEST_STATISTICS_ID = 'guestStatistics';
const LISTS = ['readingBooks', 'finishedBooks', 'questions', 'notes'] as const;

const items = (text: unknown) =>
  typeof text === 'string' ? text.split(',').map((item) => item.trim()).filter(Boolean) : [];

export async function readGuestStatistics(): Promise<GuestStatistics | null> {
  const record = await runLocalTransaction(GUEST_DATABASE, ['checkpoints'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('checkpoints').get(GUEST_STATISTICS_ID)) as Promise<Checkpoint | undefined>,
  );
  return (record?.value as GuestStatistics | undefined) ?? null;
}

/** Edits the guest statistics in one transaction. */
export async function updateGuestStatistics(
  mutator: (current: GuestStatistics | null) => GuestStatistics | null,
): Promise<void> {
  await runLocalTransaction(GUEST_DATABASE, ['checkpoints'], 'readwrite', async (tx) => {
    const store = tx.objectStore('checkpoints');
    const record = (await idbRequest(store.get(GUEST_STATISTICS_ID))) as Checkpoint | undefined;
    const next = mutator(structuredClone((record?.value as GuestStatistics | undefined) ?? null));
    if (next) store.put({ id: GUEST_STATISTICS_ID, value: next });
    else store.delete(GUEST_STATISTICS_ID);
  });
  notifyLocalChange(GUEST_DATABASE);
}

/** What of `current` is not in `sent`, day by day; days with nothing new are left out. */
export function statisticsDelta(current: GuestStatistics, sent: GuestStatistics | null | undefined): GuestStatistics {
  const before = new Map((sent?.dailyStats ?? []).map((day) => [day.day, day]));
  const days: GuestDailyStat[] = [];
  for (const day of current.dailyStats) {
    const old = before.get(day.day);
    const next: GuestDailyStat = {
      day: day.day,
      readingTime: Math.max(0, (Number(day.readingTime) || 0) - (Number(old?.readingTime) || 0)),
      readingBooks: '',
      finishedBooks: '',
      questions: '',
      notes: '',
    };
    let listed = false;
    for (const list of LISTS) {
      const known = new Set(items(old?.[list]));
      const fresh = items(day[list]).filter((item) => !known.has(item));
      next[list] = fresh.join(',');
      if (fresh.length > 0) listed = true;
    }
    if (next.readingTime > 0 || listed) days.push(next);
  }
  const ordered = days.map((d) => d.day).sort();
  return {
    startDay: ordered[0] ?? current.startDay,
    endDay: ordered[ordered.length - 1] ?? current.endDay,
    dailyStats: days,
  };
}
