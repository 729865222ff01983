// One answer's stream folded event by event. The failure is decided when the
// stream ends, from the first failing event.
import { advanceCitations, startCitations, type CitationCursor, type SourceMap } from './citations.ts';

export type AnswerFailure = { kind: 'dailyLimit' } | { kind: 'message'; text: string } | { kind: 'server' };

export interface AnswerState {
  raw: string;
  text: string;
  sourceMap: SourceMap;
  /** Where the replacement of `raw` stands, so a chunk scans only what is new. */
  citations: CitationCursor;
  sessionId?: string;
  sequenceId?: string;
  failure: AnswerFailure | null;
  ended: boolean;
}

export interface AnswerEvent {
  event?: string;
  data?: string;
}

export const DAILY_LIMIT_CODE = '100003';

export function initialAnswer(): AnswerState {
  return { raw: '', text: '', sourceMap: {}, citations: startCitations({}), failure: null, ended: false };
}

function parseObject(data: string | undefined): Record<string, unknown> | null {
  if (data === undefined) return null;
  try {
    const value: unknown = JSON.parse(data);
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

// A non-zero `code` in any event fails the answer with its `message`.
function codeFailure(object: Record<string, unknown> | null): AnswerFailure | null {
  if (!object || object.code === undefined || object.code === null || Number(object.code) === 0) return null;
  return typeof object.message === 'string' && object.message ? { kind: 'message', text: object.message } : { kind: 'server' };
}

function fail(state: AnswerState, failure: AnswerFailure): AnswerState {
  return state.failure ? state : { ...state, failure };
}

const text = (value: unknown) => (typeof value === 'string' ? value : undefined);

export function reduceAnswer(state: AnswerState, event: AnswerEvent): AnswerState {
  const type = event.event ?? '';
  if (type === 'END') return { ...state, ended: true };
  if (type === 'ERROR') {
    const data = (event.data ?? '').trim();
    if (data === DAILY_LIMIT_CODE) return fail(state, { kind: 'dailyLimit' });
    const object = parseObject(data);
    if (object) {
      if (String(object.code) === DAILY_LIMIT_CODE) return fail(state, { kind: 'dailyLimit' });
      return fail(state, codeFailure(object) ?? { kind: 'server' });
    }
    return fail(state, data ? { kind: 'message', text: data } : { kind: 'server' });
  }
  const object = parseObject(event.data);
  const coded = codeFailure(object);
  if (coded) return fail(state, coded);
  if (type === 'AI_ANSWER_CHUNK') {
    if (!object) return fail(state, { kind: 'server' });
    const added = text(object.data) ?? '';
    const raw = state.raw + added;
    const replaced = advanceCitations(state.citations, added);
    return {
      ...state,
      raw,
      text: replaced.text,
      sourceMap: replaced.sourceMap,
      citations: replaced.cursor,
      sessionId: text(object.sessionId) ?? state.sessionId,
      sequenceId: text(object.sequenceId) ?? state.sequenceId,
    };
  }
  if (type === 'AI_ANSWER_SOURCE_INDEX') {
    const inner = parseObject(text(object?.data));
    const contentId = text(inner?.contentId);
    if (!object || !inner || !contentId) return fail(state, { kind: 'server' });
    const sourceMap = { ...state.sourceMap, [contentId]: { index: -1, sourceName: contentId, sources: text(inner.content) ?? '' } };
    // A new source can number markers already shown: all of the text again.
    const replaced = advanceCitations(startCitations(sourceMap), state.raw);
    return { ...state, text: replaced.text, sourceMap: replaced.sourceMap, citations: replaced.cursor, sequenceId: text(object.sequenceId) ?? state.sequenceId };
  }
  return state;
}
