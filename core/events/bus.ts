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
  onSync<T>(name: string, listener: SyncListener<T>): void;
  offSync<T>(name: string, listener: SyncListener<T>): void;
  /** True as soon as one listener answers truthy; later ones are not called. */
  dispatchSync<T>(name: string, detail?: T): boolean;
}

export function createEventBus(): AppEventBus {
  const listeners = new Map<string, AppEventListener[]>();
  const syncListeners = new Map<string, SyncListener[]>();
  const add = <L>(map: Map<string, L[]>, name: string, listener: L) => {
    const list = map.get(name) ?? [];
    if (!list.includes(listener)) list.push(listener);
    map.set(name, list);
  };
  const remove = <L>(map: Map<string, L[]>, name: string, listener: L) => {
    const list = map.get(name);
    if (list) map.set(name, list.filter((l) => l !== listener));
  };
  return {
    on: (name, listener) => add(listeners, name, listener),
    off: (name, listener) => remove(listeners, name, listener),
    async dispatch(name, detail) {
      for (const listener of [...(listeners.get(name) ?? [])]) await listener({ type: name, detail });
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
