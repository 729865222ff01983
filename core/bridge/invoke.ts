// Plain calls and events over the page object.
import { requireInternals } from './internals.ts';

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView | unknown[];

export function invoke<T = unknown>(command: string, args: InvokeArgs = {}, options?: unknown): Promise<T> {
  try {
    return requireInternals().invoke(command, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;
export type Unlisten = () => Promise<void>;

export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  const internals = requireInternals();
  const handlerId = internals.transformCallback((data) => handler(data as ShellEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>('event:listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (error) {
    internals.unregisterCallback(handlerId);
    throw error;
  }
  let ended = false;
  return async () => {
    if (ended) return;
    ended = true;
    try {
      await invoke('event:unlisten', { event, eventId });
    } finally {
      internals.unregisterCallback(handlerId);
    }
  };
}

export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let unlisten: Unlisten | undefined;
  let fired = false;
  unlisten = await listen<T>(event, (payload) => {
    if (fired) return;
    fired = true;
    void unlisten?.().catch(() => {});
    handler(payload);
  });
  return unlisten;
}

export function getAppVersion(): Promise<string> {
  return invoke<string>('app:version');
}

/** Opens an http or https address with the desktop's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('opener:open_url', { url });
}

/** Byte answers come as a Uint8Array; an array of byte values is taken too. */
export function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new TypeError('Expected a byte answer');
}
