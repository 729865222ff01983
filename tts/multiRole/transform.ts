// The per-batch SSML conversion of multi-role reading. What it needs of the
// open book comes from a source the reader registers, so this module does not
// depend on the reader's stores.
import { getMultiRoleSsml, type SsmlRequest } from './api.ts';
import { plainTextSsml } from './ssml.ts';

export interface MultiRoleBookContext {
  /** The book's, else the cached status's. */
  contentResourceId?: string | null;
  plan?: { planType: string; planId: string } | null;
  /** Primary subtag of the book language. */
  lang: string;
  emotionEnhance?: boolean;
}

export type MultiRoleBookSource = (bookKey: string) => MultiRoleBookContext | null;

let bookSource: MultiRoleBookSource | null = null;

/** The reader registers how a book's multi-role context is read. */
export function setMultiRoleBookSource(source: MultiRoleBookSource | null): void {
  bookSource = source;
}

export const STALE_SSML_MESSAGE = 'Stale multi-role SSML request';

export interface TransformDeps {
  context?: MultiRoleBookSource;
  requestSsml?: (body: SsmlRequest) => Promise<string>;
  log?: (event: string, metadata: Record<string, unknown>) => void;
}

export interface TransformInput {
  bookKey: string;
  runId: number;
  currentRunId: () => number;
  startPosition: number;
}

/**
 * Each call sends one batch; `position` counts the characters sent before it
 * in this run, from the saved mark on. A batch the service cannot convert is
 * null (the run stops); an empty answer reads the plain text.
 */
export function buildMultiRoleTransform(input: TransformInput, deps: TransformDeps = {}): (text: string) => Promise<string | null> {
  let position = Number.isFinite(input.startPosition) ? Math.max(0, Math.floor(input.startPosition)) : 0;
  const stale = () => input.currentRunId() !== input.runId;
  return async (text) => {
    if (stale()) throw new Error(STALE_SSML_MESSAGE);
    const context = (deps.context ?? bookSource)?.(input.bookKey) ?? null;
    const contentResourceId = context?.contentResourceId;
    const plan = context?.plan;
    // The stream is marked SSML either way, so plain text goes in escaped.
    if (!contentResourceId || !plan?.planId || !text) return text ? plainTextSsml(text) : text;
    const at = position;
    position += text.length;
    let ssml: string;
    try {
      ssml = await (deps.requestSsml ?? getMultiRoleSsml)({
        contentResourceId,
        lang: context.lang || 'zh',
        position: at,
        text,
        planType: plan.planType,
        planId: plan.planId,
        ...(context.emotionEnhance ? { sa: true } : {}),
      });
    } catch (error) {
      if (stale()) throw new Error(STALE_SSML_MESSAGE);
      deps.log?.('tts.multi_role.ssml_failed', { error: error instanceof Error ? error.message : String(error), position: at });
      return null;
    }
    if (stale()) throw new Error(STALE_SSML_MESSAGE);
    return ssml.trim() ? ssml : plainTextSsml(text);
  };
}
