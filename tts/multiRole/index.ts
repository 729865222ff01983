// Multi-role reading: each role of a novel in its own voice.
import { logger } from '@/core/logging/index.ts';
import type { SizeSpec } from '../text/cut.ts';
import { buildMultiRoleTransform } from './transform.ts';

export type * from './types.ts';
export { useMultiRoleConfigStore, type MultiRoleConfigState } from './store.ts';
export { applyServiceMultiRoleConfig, parseMultiRoleConfig, syncMultiRoleConfig } from './config.ts';
export * from './api.ts';
export { normalizeStatus, statusClass, isReadyStatus, isPendingStatus, advanceProgress, remainingMinutes, INITIAL_PROGRESS, PROGRESS_STEP, PROGRESS_TICK_MS, type ShownProgress } from './status.ts';
export { escapeSsml, voiceLinesSsml, plainTextSsml, type VoiceLine } from './ssml.ts';
export { nameUnits, clampPlanName, PLAN_NAME_UNITS } from './names.ts';
export { setMultiRoleBookSource, buildMultiRoleTransform, STALE_SSML_MESSAGE, type MultiRoleBookContext, type MultiRoleBookSource } from './transform.ts';
export { synthesizeMultiRolePreview, EMPTY_PREVIEW_MESSAGE, type PreviewAudio } from './preview.ts';

/** Batch size of multi-role reading for a book language. */
export function multiRoleBatchSize(lang: string | null | undefined): SizeSpec {
  const primary = (lang ?? '').trim().toLowerCase().split(/[-_]/)[0];
  if (primary === 'zh') return { unit: 'character', targetLength: 800, maxLength: 1000 };
  if (primary === 'en') return { unit: 'word', targetLength: 900, maxLength: 1000 };
  return 1000;
}

export interface MultiRoleTransformOptions {
  bookKey: string;
  /** The reading run this transform serves; a request of an older run fails. */
  runId: number;
  currentRunId: () => number;
  /** The saved `mark` of `ttsLocation` (0 when absent). */
  startPosition: number;
}

/** The per-batch SSML transform of the controller in multi-role mode; null when the conversion failed. */
export function createMultiRoleTransform(options: MultiRoleTransformOptions): (text: string) => Promise<string | null> {
  return buildMultiRoleTransform(options, { log: (event, metadata) => logger.warn(event, metadata) });
}

/** Payload options that mark a batch as SSML. */
export const MULTI_ROLE_PAYLOAD_OPTIONS = JSON.stringify({ ssml: true });
