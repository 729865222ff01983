// The guest's daily counts, kept so that they can be carried over when the
// guest signs in.
import { logger } from '@/core/logging';
import { updateGuestStatistics, type GuestDailyStat, type GuestStatistics } from '@/core/syncProvider';

export type GuestList = 'readingBooks' | 'finishedBooks' | 'questions' | 'notes';

export type GuestChange = { minutes: number } | { list: GuestList; id: string };

export const TARGET_READING_TIME = 30;

const pad = (n: number) => String(n).padStart(2, '0');

/** The local date of `time` as "YYYY-MM-DD". */
export function guestDay(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

/** `current` with one change applied to the entry of `day`; an id already listed is not added again. */
export function applyGuestChange(current: GuestStatistics | null, day: string, change: GuestChange, now: number): GuestStatistics {
  const stats: GuestStatistics = current
    ? { ...current, dailyStats: [...(current.dailyStats ?? [])] }
    : { startDay: day, endDay: day, dailyStats: [] };
  let index = stats.dailyStats.findIndex((entry) => entry.day === day);
  if (index < 0) {
    stats.dailyStats.push({ day, readingTime: 0, targetReadingTime: TARGET_READING_TIME, readingBooks: '', finishedBooks: '', questions: '', notes: '' });
    index = stats.dailyStats.length - 1;
  }
  const entry: GuestDailyStat = { ...stats.dailyStats[index]! };
  if ('minutes' in change) {
    entry.readingTime = (Number(entry.readingTime) || 0) + change.minutes;
  } else {
    const ids = String(entry[change.list] ?? '').split(',').filter(Boolean);
    if (!ids.includes(change.id)) entry[change.list] = [...ids, change.id].join(',');
    if (change.list === 'readingBooks' && !stats.useStatisticFunTime) stats.useStatisticFunTime = Math.floor(now / 1000);
  }
  stats.dailyStats[index] = entry;
  const days = stats.dailyStats.map((d) => d.day).sort();
  stats.startDay = days[0]!;
  stats.endDay = days[days.length - 1]!;
  return stats;
}

/** Counts one change in today's entry; a failure is logged, never thrown. */
export async function countGuest(change: GuestChange, now = Date.now()): Promise<void> {
  try {
    await updateGuestStatistics((current) => applyGuestChange(current, guestDay(now), change, now));
  } catch (error) {
    logger.error('guest.statistics.save_failed', { error: error instanceof Error ? error.message : String(error) });
  }
}
