// The WebSocket the speech client is given: the page's own, or the `ws`
// package under Node (which has no WebSocket of its own in version 20).

export interface SocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  onclose: ((event: { code?: number; reason?: string; wasClean?: boolean }) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export type SocketClass = new (url: string) => SocketLike;

export const SOCKET_OPEN = 1;

export const MANAGER_PREFIX = '[WebSocketTTSManager]';

export function managerError(text: string, cause?: unknown): Error {
  return new Error(`${MANAGER_PREFIX} ${text}`, cause === undefined ? undefined : { cause });
}

/** Closes a socket without letting its handlers report anything. */
export function closeQuietly(socket: SocketLike): void {
  socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
  try {
    socket.close(1000);
  } catch {
    // Closing a socket that never opened may throw; it is gone either way.
  }
}

export function frameText(data: unknown): string {
  if (typeof data === 'string') return data;
  if (data instanceof ArrayBuffer) return new TextDecoder().decode(data);
  if (ArrayBuffer.isView(data)) return new TextDecoder().decode(data);
  return String(data);
}
