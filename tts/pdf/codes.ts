// What a failed parse task means for its window.
import type { ResultError } from './results.ts';

export const PARSE_CODES = {
  notFound: '220034',
  languageUnavailable: '220036',
  failed: '220040',
  cancelled: '220041',
} as const;

/**
 * "error": the window is closed and shows the parse error;
 * "closed": closed quietly (state pending);
 * "again": the task and request id are forgotten and the window may be asked again.
 */
export type FailureAction = 'error' | 'closed' | 'again';

const BY_CODE: Record<string, FailureAction> = {
  [PARSE_CODES.failed]: 'error',
  PDF_PARSE_TASK_FAILED: 'error',
  [PARSE_CODES.notFound]: 'closed',
  PDF_PARSE_TASK_NOT_FOUND: 'closed',
  [PARSE_CODES.cancelled]: 'closed',
  PDF_PARSE_TASK_CANCELLED: 'closed',
  [PARSE_CODES.languageUnavailable]: 'again',
  PDF_PARSE_LANGUAGE_UNAVAILABLE: 'again',
};

/** The action for a failure; null for one the table does not name. */
export function failureAction(e: Pick<ResultError, 'code' | 'status'>): FailureAction | null {
  const action = BY_CODE[e.code];
  if (action) return action;
  if ((e.code === '' || e.code === '0') && (e.status === 'failed' || e.status === 'failure')) return 'error';
  return null;
}
