// The answer being streamed, kept apart from the chat so that a chunk
// re-renders its bubble only, and shown at most every 100 ms.
import { create } from 'zustand';

export const STREAM_SHOW_MS = 100;
export const STREAM_SHOW_MAX_MS = 250;

/**
 * How long a shown text of `length` characters stays before the next one:
 * each showing costs two frames, the longer the answer the dearer, while
 * its reader is further up; so a long answer is shown less often, yet at
 * least four times a second.
 */
export function showInterval(length: number): number {
  return Math.min(STREAM_SHOW_MAX_MS, Math.max(STREAM_SHOW_MS, length / 40));
}

export interface StreamingAnswerState {
  /** The `localId` of the question being answered. */
  questionId: string | null;
  text: string;
}

export const useStreamingAnswerStore = create<StreamingAnswerState>(() => ({ questionId: null, text: '' }));

export function clearStreamingAnswer(): void {
  useStreamingAnswerStore.setState({ questionId: null, text: '' });
}

export interface Throttle<T> {
  push(value: T): void;
  /** Shows a value still waiting at once. */
  flush(): void;
  /** Drops a value still waiting. */
  cancel(): void;
}

/**
 * `show` with the first value at once and then at most once per `interval`
 * (a number, or what the shown value asks for); the latest value is never lost.
 */
export function throttle<T>(show: (value: T) => void, interval: number | ((shown: T) => number) = STREAM_SHOW_MS): Throttle<T> {
  let gap = typeof interval === 'number' ? interval : 0;
  let waiting: { value: T } | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let shownAt = -Infinity;
  const flush = () => {
    clearTimeout(timer);
    timer = undefined;
    if (!waiting) return;
    const { value } = waiting;
    waiting = null;
    shownAt = performance.now();
    if (typeof interval === 'function') gap = interval(value);
    show(value);
  };
  return {
    push(value) {
      waiting = { value };
      if (timer !== undefined) return;
      const wait = shownAt + gap - performance.now();
      if (wait <= 0) flush();
      else timer = setTimeout(flush, wait);
    },
    flush,
    cancel() {
      clearTimeout(timer);
      timer = undefined;
      waiting = null;
    },
  };
}

/** Shows the streamed text of `questionId` while `current()` holds. */
export function showStreamingAnswer(questionId: string, current: () => boolean): Throttle<{ text: string }> {
  useStreamingAnswerStore.setState({ questionId, text: '' });
  return throttle(
    (answer) => {
      if (current()) useStreamingAnswerStore.setState({ questionId, text: answer.text });
    },
    (answer) => showInterval(answer.text.length),
  );
}
