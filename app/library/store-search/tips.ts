// "Try saying..." suggestions: three at a time, a new set avoiding the last
// one where the tips allow it.
import type { Tips } from './api.ts';

export const TIPS_SESSION_KEY = 'folivox-aiSearchTips';
export const TIPS_SHOWN = 3;

type Random = () => number;

function shuffle<T>(items: readonly T[], random: Random): T[] {
  const copy = [...items];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j]!, copy[i]!];
  }
  return copy;
}

type Groups = Array<{ group: string; tips: string[] }>;

const isGrouped = (tips: Tips): tips is Groups => tips.length > 0 && typeof tips[0] === 'object';

export function pickTips(tips: Tips, previous: readonly string[], random: Random = Math.random): string[] {
  if (tips.length === 0) return [];
  if (!isGrouped(tips)) {
    const flat = tips as string[];
    const fresh = shuffle(flat.filter((t) => !previous.includes(t)), random);
    const rest = shuffle(flat.filter((t) => previous.includes(t)), random);
    return [...fresh, ...rest].slice(0, TIPS_SHOWN);
  }
  const chosen: string[] = [];
  // One tip per group, groups in random order.
  for (const group of shuffle(tips, random)) {
    if (chosen.length === TIPS_SHOWN) break;
    const fresh = group.tips.filter((t) => !previous.includes(t) && !chosen.includes(t));
    const pool = fresh.length ? fresh : group.tips.filter((t) => !chosen.includes(t));
    if (pool.length) chosen.push(pool[Math.floor(random() * pool.length)]!);
  }
  if (chosen.length < TIPS_SHOWN) {
    const all = tips.flatMap((g) => g.tips).filter((t) => !chosen.includes(t));
    chosen.push(...pickTips(all, previous, random).slice(0, TIPS_SHOWN - chosen.length));
  }
  return chosen;
}

export function readSessionTips(): Tips | null {
  try {
    const value: unknown = JSON.parse(sessionStorage.getItem(TIPS_SESSION_KEY) ?? 'null');
    return Array.isArray(value) ? (value as Tips) : null;
  } catch {
    return null;
  }
}

export function writeSessionTips(tips: Tips): void {
  sessionStorage.setItem(TIPS_SESSION_KEY, JSON.stringify(tips));
}

export function clearSessionTips(): void {
  sessionStorage.removeItem(TIPS_SESSION_KEY);
}
