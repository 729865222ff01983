// Waiting for a clone's demos: asked at once, then every 10 000 ms, until the
// service says they are ready (4) or failed (3), or the wait is stopped.
import type { ApiEnvelope } from '@/core/net';
import type { CloneDemos } from '@/core/stores';

export const DEMO_POLL_MS = 10_000;

export interface DemoResult {
  id: string;
  audioUrl: string;
  name: string;
}

/** Why cloning failed, in the shape the failure report takes. */
export class CloneFailure extends Error {
  constructor(
    readonly errorCode: number | string,
    readonly errorMsg: string,
  ) {
    super(errorMsg);
    this.name = 'CloneFailure';
  }
}

export interface PollOptions {
  fetchDemos(voiceId: string): Promise<ApiEnvelope<CloneDemos>>;
  signal?: AbortSignal;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (id: unknown) => void;
}

export interface PollOutcome {
  results: DemoResult[];
  defaultTitle?: string;
}

/** Resolves with the demos; rejects with the request's error, a CloneFailure, or an AbortError when stopped. */
export function pollCloneDemos(voiceId: string, options: PollOptions): Promise<PollOutcome> {
  const later = options.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const cancel = options.clearTimeout ?? ((id) => globalThis.clearTimeout(id as ReturnType<typeof setTimeout>));
  const { signal } = options;
  return new Promise<PollOutcome>((resolve, reject) => {
    let timer: unknown;
    const onAbort = () => {
      cancel(timer);
      reject(new DOMException('Polling stopped', 'AbortError'));
    };
    if (signal?.aborted) return onAbort();
    signal?.addEventListener('abort', onAbort, { once: true });
    const finish = (fn: () => void) => {
      signal?.removeEventListener('abort', onAbort);
      fn();
    };
    const ask = async () => {
      let answer: ApiEnvelope<CloneDemos>;
      try {
        answer = await options.fetchDemos(voiceId);
      } catch (error) {
        if (!signal?.aborted) finish(() => reject(error));
        return;
      }
      if (signal?.aborted) return;
      if (String(answer?.code) !== '0') {
        return finish(() => reject(new CloneFailure(answer?.code ?? 'UNKNOWN', answer?.message ?? answer?.msg ?? 'Clone failed')));
      }
      const data = answer.data ?? {};
      if (data.status === 3) return finish(() => reject(new CloneFailure(3, 'Clone failed')));
      if (data.status === 4) {
        const audio = (data.demoVoiceAudio ?? []).filter((url) => typeof url === 'string' && url);
        if (audio.length === 0) return finish(() => reject(new CloneFailure('EMPTY_RESULT', 'Clone result is empty')));
        const name = data.defaultTitle ?? '';
        return finish(() => resolve({ results: audio.map((audioUrl, i) => ({ id: String(i), audioUrl, name })), defaultTitle: data.defaultTitle }));
      }
      timer = later(() => void ask(), DEMO_POLL_MS);
    };
    void ask();
  });
}
