// A reply body that counts its bytes and follows the request: it fails once
// the count passes the limit, when the request is aborted, or when the check
// run before every chunk fails.

export interface CountingStreamOptions {
  /** Bytes allowed; Infinity for none. */
  limit: number;
  tooLarge: () => unknown;
  signal: AbortSignal;
  /** Run at every read, without holding it up; a failure fails the stream. */
  check: () => Promise<void>;
  /** Called once when the stream ends, fails or is cancelled. */
  onSettled: () => void;
}

export function countingStream(source: ReadableStream<Uint8Array>, options: CountingStreamOptions): ReadableStream<Uint8Array> {
  const reader = source.getReader();
  let count = 0;
  let settled = false;
  let fail: (reason: unknown) => void = () => {};

  const settle = () => {
    if (settled) return;
    settled = true;
    options.signal.removeEventListener('abort', onAbort);
    options.onSettled();
  };
  // A body that does not follow the signal still stops here.
  const onAbort = () => fail(options.signal.reason);

  return new ReadableStream<Uint8Array>({
    start(controller) {
      fail = (reason) => {
        if (settled) return;
        settle();
        controller.error(reason);
        void reader.cancel(reason).catch(() => {});
      };
      options.signal.addEventListener('abort', onAbort);
      if (options.signal.aborted) onAbort();
    },
    async pull(controller) {
      try {
        options.signal.throwIfAborted();
        options.check().catch(fail);
        const { done, value } = await reader.read();
        if (settled) return;
        if (done) {
          settle();
          controller.close();
          return;
        }
        count += value.byteLength;
        if (count > options.limit) throw options.tooLarge();
        controller.enqueue(value);
      } catch (error) {
        fail(error);
      }
    },
    cancel(reason) {
      settle();
      return reader.cancel(reason);
    },
  });
}
