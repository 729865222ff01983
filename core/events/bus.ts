// The app-wide event bus: unrelated parts of the page signal each other by name.
export interface AppEvent<T = unknown> {
  type: string;
  detail: T;
}

export type AppEventListener<T = any> = (event: AppEvent<T>) => unknown;
export type SyncListener<T = any> = (detail: T) => unknown;

export interface AppEventBus {
  on<T>(name: string, listener: AppEventListener<T>): void;
  off<T>(name: string, listener: AppEventListener<T>): void;
  /** Awaits each listener of the name in turn. */
  dispatch<T>(name: string, detail?: T): Promise<void>;
  /** Like dispatch, but with no listener yet the event waits for the first one (the oldest few are kept). */
  dispatchHeld<T>(name: string, detail?: T): Promise<void>;
  onSync<T>(name: string, listener: SyncListener<T>): void;
  offSync<T>(name: string, listener: SyncListener<T>): void;
  /** True as soon as one listener answers truthy; later ones are not called. */
  dispatchSync<T>(name: string, detail?: T): boolean;
}

const MAX_HELD = 8;

export function createEventBus(): AppEventBus {
  const listeners = new Map<string, AppEventListener[]>();
  const syncListeners = new Map<string, SyncListener[]>();
  const held = new Map<string, unknown[]>();
  const add = <L>(map: Map<string, L[]>, name: string, listener: L) => {
    const list = map.get(name) ?? [];
    if (!list.includes(listener)) list.push(listener);
    map.set(name, list);
  };
  const remove = <L>(map: Map<string, L[]>, name: string, listener: L) => {
    const list = map.get(name);
    if (list) map.set(name, list.filter((l) => l !== listener));
  };
  const dispatch = async (name: string, detail: unknown) => {
    for (const listener of [...(listeners.get(name) ?? [])]) await listener({ type: name, detail });
  };
  return {
    on(name, listener) {
      add(listeners, name, listener);
      const waiting = held.get(name);
      held.delete(name);
      // after the listener's own start-up (a widget mounting in the same commit)
      if (waiting) setTimeout(() => waiting.forEach((detail) => void listener({ type: name, detail } as AppEvent<never>)));
    },
    off: (name, listener) => remove(listeners, name, listener),
    dispatch,
    async dispatchHeld(name, detail) {
      if (listeners.get(name)?.length) return dispatch(name, detail);
      const waiting = held.get(name) ?? [];
      if (waiting.length < MAX_HELD) waiting.push(detail);
      held.set(name, waiting);
    },
    onSync: (name, listener) => add(syncListeners, name, listener),
    offSync: (name, listener) => remove(syncListeners, name, listener),
    dispatchSync(name, detail) {
      for (const listener of [...(syncListeners.get(name) ?? [])]) if (listener(detail)) return true;
      return false;
    },
  };
}

export const appEventBus = createEventBus();
