// What a parse status means to the picker, and the progress it shows.
import type { MultiRoleStatus, StatusClass } from './types.ts';

const CLASSES: Record<string, StatusClass> = {
  QUEUED: 'pending',
  PROCESSING: 'pending',
  SUCCESS: 'ready',
  PARTIAL_SUCCESS: 'ready',
  PARTIAL_RETRY_REQUIRED: 'ready',
  FAILED: 'failed',
};

/** The service may answer in any case; the rest of the system compares upper case. */
export function normalizeStatus(raw: unknown): MultiRoleStatus | null {
  if (!raw || typeof raw !== 'object') return null;
  const status = raw as MultiRoleStatus;
  const parse = typeof status.sharedParseStatus === 'string' ? status.sharedParseStatus.trim().toUpperCase() : undefined;
  return { ...status, ...(parse !== undefined ? { sharedParseStatus: parse } : {}) };
}

export function statusClass(status: MultiRoleStatus | null | undefined): StatusClass {
  const parse = typeof status?.sharedParseStatus === 'string' ? status.sharedParseStatus.toUpperCase() : '';
  return CLASSES[parse] ?? 'unknown';
}

export const isReadyStatus = (status: MultiRoleStatus | null | undefined) => statusClass(status) === 'ready';
export const isPendingStatus = (status: MultiRoleStatus | null | undefined) => statusClass(status) === 'pending';

export const PROGRESS_CAP = 90;
export const PROGRESS_STEP = 3;
export const PROGRESS_TICK_MS = 500;
export const PHASE_OFFSET = 30;

export interface ShownProgress {
  percent: number;
  phaseOffset: number;
  phase: string | undefined;
  /** The service's last percent, clamped. */
  servicePercent: number;
}

export const INITIAL_PROGRESS: ShownProgress = { percent: 0, phaseOffset: 0, phase: undefined, servicePercent: 0 };

const clamp = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

/**
 * The shown percent never goes back and never passes 90 before the parse is
 * done; a new phase counts 30 on top of the service's own percent.
 */
export function advanceProgress(previous: ShownProgress, answer: MultiRoleStatus['progress'] | null, step = 0): ShownProgress {
  let { phaseOffset, phase, servicePercent } = previous;
  if (answer) {
    if (answer.phase !== undefined && phase !== undefined && answer.phase !== phase) phaseOffset += PHASE_OFFSET;
    if (answer.phase !== undefined) phase = answer.phase;
    servicePercent = clamp(answer.percent);
  }
  const percent = Math.min(PROGRESS_CAP, Math.max(previous.percent, servicePercent + phaseOffset, previous.percent + step));
  return { percent, phaseOffset, phase, servicePercent };
}

/** Minutes left as shown: at least one. */
export function remainingMinutes(seconds: number | null | undefined): number {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 30) return 1;
  return Math.max(1, Math.floor(seconds / 60));
}
