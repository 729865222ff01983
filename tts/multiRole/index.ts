// Multi-role reading: each role of a novel in its own voice.
// PLACEHOLDER BODIES: the signatures are the contract the panel uses.
import type { SizeSpec } from '../text/cut.ts';

export type * from './types.ts';
export { useMultiRoleConfigStore, type MultiRoleConfigState } from './store.ts';

/** Batch size of multi-role reading for a book language. */
export function multiRoleBatchSize(_lang: string | null | undefined): SizeSpec {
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
export function createMultiRoleTransform(_options: MultiRoleTransformOptions): (text: string) => Promise<string | null> {
  return async (text) => text;
}

/** Payload options that mark a batch as SSML. */
export const MULTI_ROLE_PAYLOAD_OPTIONS = JSON.stringify({ ssml: true });
