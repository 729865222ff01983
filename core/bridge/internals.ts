// The page object the shell's framework puts into the top frame of the main
// web view (docs/page-protocol.md). Nothing else in the front end touches it.

export type CallbackId = number;

export interface FolivoxInternals {
  invoke(cmd: string, payload?: unknown, options?: unknown): Promise<unknown>;
  transformCallback(fn: (data: unknown) => void, once?: boolean): CallbackId;
  unregisterCallback(id: CallbackId): void;
  runCallback(id: CallbackId, data: unknown): void;
  runBytesCallback?(id: CallbackId, errorId: CallbackId, url: string): void;
  dispatchEvent?(event: string, payload: unknown, listeners: Array<[number, CallbackId]>): void;
  readonly toIpcKey: string;
  postMessage?(message: unknown): void;
}

declare global {
  interface Window {
    __FOLIVOX_INTERNALS__?: FolivoxInternals;
  }
}

export function pageInternals(): FolivoxInternals | undefined {
  return typeof window === 'undefined' ? undefined : window.__FOLIVOX_INTERNALS__;
}

export function requireInternals(): FolivoxInternals {
  const internals = pageInternals();
  if (!internals) throw new Error('The desktop shell is not available');
  return internals;
}

/** Whether the page runs inside the desktop web view. */
export function isDesktopHost(): boolean {
  return pageInternals() !== undefined;
}
