// Where a book opens: a one-shot position left by the notes page, else the
// newer of the service's and the local position, with fallbacks when a
// stored position no longer resolves.
export type StartMode = 'local-cfi' | 'remote-fraction' | 'remote-cfi' | 'local-fraction' | 'book-start';

export interface StoredPosition {
  fraction?: number | null;
  cfi?: string | null;
  time: number;
}

export interface StartInput {
  isPDF: boolean;
  local: StoredPosition;
  remote: StoredPosition;
}

export interface StartDecision {
  mode: StartMode;
  cfi?: string;
  fraction?: number;
  /** Where a CFI mode goes when its CFI does not resolve. */
  fallbackFraction: number | null;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const hasCfi = (v: unknown): v is string => typeof v === 'string' && v.length > 0;

export function chooseStartPosition({ isPDF, local, remote }: StartInput): StartDecision {
  const remoteCounts = (isNumber(remote.fraction) || (!isPDF && hasCfi(remote.cfi))) && remote.time >= local.time;
  const fallbackFraction = remoteCounts && isNumber(remote.fraction) ? remote.fraction : isNumber(local.fraction) ? local.fraction : null;
  const decide = (mode: StartMode, target: { cfi?: string; fraction?: number } = {}): StartDecision => ({ mode, ...target, fallbackFraction });
  const localCfi = !isPDF && hasCfi(local.cfi) ? local.cfi : null;
  // equal fractions: the local CFI says the same, only more precisely
  if (localCfi && isNumber(local.fraction) && isNumber(remote.fraction) && local.fraction === remote.fraction) return decide('local-cfi', { cfi: localCfi });
  if (remoteCounts && isNumber(remote.fraction)) return decide('remote-fraction', { fraction: remote.fraction });
  if (remoteCounts && !isPDF && hasCfi(remote.cfi)) return decide('remote-cfi', { cfi: remote.cfi });
  if (localCfi) return decide('local-cfi', { cfi: localCfi });
  if (isNumber(local.fraction)) return decide('local-fraction', { fraction: local.fraction });
  return decide('book-start', { fraction: 0 });
}

/** The one-shot position for a book, under its key, its hash or its id. */
export function temporaryPositionOf(cache: unknown, keys: readonly (string | null | undefined)[]): { key: string; cfi: string } | null {
  if (!cache || typeof cache !== 'object') return null;
  for (const key of keys) {
    if (!key) continue;
    const cfi = (cache as Record<string, unknown>)[key];
    if (hasCfi(cfi)) return { key, cfi };
  }
  return null;
}

export interface StartTarget {
  goToCfi(cfi: string): Promise<boolean>;
  goToFraction(fraction: number): Promise<void>;
  log(message: string, detail?: unknown): void;
}

export const MISSING_LOCATOR = 'Missing reader locator';
export const INVALID_FRACTION = 'Invalid reader fraction';

async function show(target: StartTarget, decision: StartDecision): Promise<void> {
  if (decision.mode === 'local-cfi' || decision.mode === 'remote-cfi') {
    if (!decision.cfi) throw new Error(MISSING_LOCATOR);
    if (!(await target.goToCfi(decision.cfi))) throw new Error(`Could not resolve ${decision.cfi}`);
    return;
  }
  const fraction = decision.fraction ?? 0;
  if (!isNumber(fraction) || fraction < 0 || fraction > 1) throw new Error(INVALID_FRACTION);
  await target.goToFraction(fraction);
}

/** Goes to the decided position; a stored one that fails falls back, at worst to the start. */
export async function showStartPosition(target: StartTarget, decision: StartDecision): Promise<StartMode | 'fallback-fraction' | 'fallback-start'> {
  try {
    await show(target, decision);
    return decision.mode;
  } catch (error) {
    if (decision.mode === 'book-start') throw error;
    target.log('[reader position] the saved position is invalid, falling back', { mode: decision.mode, error: String(error) });
  }
  const cfiMode = decision.mode === 'local-cfi' || decision.mode === 'remote-cfi';
  const fallback = decision.fallbackFraction;
  if (cfiMode && isNumber(fallback) && fallback > 0 && fallback <= 1) {
    await target.goToFraction(fallback);
    return 'fallback-fraction';
  }
  await target.goToFraction(0);
  return 'fallback-start';
}
