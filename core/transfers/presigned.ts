// One part PUT to an object-storage address the service handed out. It is a
// plain fetch: the address carries its own authorisation, and the service's
// headers and cookies must not travel to another host.
export const PART_TIMEOUT_MS = 60_000;

export function abortError(message: string): DOMException {
  return new DOMException(message, 'AbortError');
}

// A caller's own reason (a session change, say) is kept; a bare abort is a cancel.
export function cancelReason(signal: AbortSignal | undefined): unknown {
  const reason: unknown = signal?.reason;
  return reason === undefined || (reason instanceof DOMException && reason.name === 'AbortError')
    ? abortError('Upload cancelled')
    : reason;
}

export async function putPresignedPart(
  url: string,
  part: Blob,
  signal?: AbortSignal,
  timeoutMs = PART_TIMEOUT_MS,
): Promise<Response> {
  if (signal?.aborted) throw cancelReason(signal);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const follow = () => controller.abort(signal?.reason);
  signal?.addEventListener('abort', follow, { once: true });
  try {
    const reply = await fetch(url, {
      method: 'PUT',
      body: part,
      credentials: 'omit',
      signal: controller.signal,
    });
    void reply.body?.cancel().catch(() => {});
    return reply;
  } catch (error) {
    if (timedOut) throw new Error('OSS chunk upload timed out');
    if (signal?.aborted) throw cancelReason(signal);
    if (error instanceof TypeError) throw new Error('OSS chunk upload failed: network error', { cause: error });
    throw error;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', follow);
  }
}
