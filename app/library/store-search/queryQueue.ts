// A request repeated after each answer until stopped: one run at a time,
// each with its own cancellation signal, never after a stop.
import { useEffect, useRef } from 'react';
import { useAuth } from '@/core/auth';

export type QueryRun = (signal: AbortSignal) => Promise<unknown>;

export interface QueryQueue {
  start(): void;
  stop(): void;
  readonly running: boolean;
}

export function createQueryQueue(run: QueryRun, delayMs = 2_000): QueryQueue {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let controller: AbortController | null = null;
  let running = false;

  const next = async () => {
    timer = undefined;
    const own = new AbortController();
    controller = own;
    try {
      await run(own.signal);
    } catch {
      // A failed run is tried again after the delay.
    }
    if (controller === own) controller = null;
    if (running && !own.signal.aborted) timer = setTimeout(() => void next(), delayMs);
  };

  return {
    start() {
      if (running) return;
      running = true;
      void next();
    },
    stop() {
      running = false;
      clearTimeout(timer);
      timer = undefined;
      controller?.abort();
      controller = null;
    },
    get running() {
      return running;
    },
  };
}

/** The queue of a component: stopped on unmount and when the reader signs out. */
export function useQueryQueue(run: QueryRun, delayMs = 2_000): QueryQueue {
  const { token, isGuest } = useAuth();
  const latest = useRef(run);
  latest.current = run;
  const queue = useRef<QueryQueue | null>(null);
  queue.current ??= createQueryQueue((signal) => latest.current(signal), delayMs);
  useEffect(() => () => queue.current?.stop(), []);
  useEffect(() => {
    if (!token || isGuest) queue.current?.stop();
  }, [token, isGuest]);
  return queue.current;
}
