// The recording's clock: a counter once per second, stop allowed from 10 s,
// and a countdown from 20 that ends the recording when 20 s have passed.

export const MIN_RECORDING_S = 10;
export const MAX_RECORDING_S = 20;

export interface RecordingTick {
  elapsed: number;
  canStop: boolean;
  /** 20…1 while recording. */
  countdown: number;
}

export function recordingTick(elapsed: number): RecordingTick {
  return {
    elapsed,
    canStop: elapsed >= MIN_RECORDING_S,
    countdown: Math.max(1, MAX_RECORDING_S - elapsed),
  };
}

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(id: unknown): void;
}

const realTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id as ReturnType<typeof setInterval>),
};

/** Ticks once per second from 0; calls `onLimit` once at 20 s. Returns the stop. */
export function startRecordingClock(onTick: (tick: RecordingTick) => void, onLimit: () => void, timers: Timers = realTimers): () => void {
  let elapsed = 0;
  onTick(recordingTick(0));
  const id = timers.setInterval(() => {
    elapsed += 1;
    if (elapsed >= MAX_RECORDING_S) {
      timers.clearInterval(id);
      onTick(recordingTick(elapsed));
      onLimit();
      return;
    }
    onTick(recordingTick(elapsed));
  }, 1000);
  return () => timers.clearInterval(id);
}
