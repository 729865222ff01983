// The cached API session and its generation counter. A session change
// aborts every registered service request at once.
import { invoke, listen } from './invoke.ts';
import { ShellEvents } from './events.ts';

export interface ApiSession {
  readonly profileId: string;
  readonly database: string;
  readonly generation: number;
}

export class ApiSessionChangedError extends Error {
  readonly code = 'API_SESSION_CHANGED';
  readonly retryable = false;
  constructor() {
    super('The API session changed');
    this.name = 'ApiSessionChangedError';
  }
}

let generation = 0;
let cached: ApiSession | null = null;
let loading: Promise<ApiSession> | null = null;
let listenerInstall: Promise<void> | null = null;
const inFlight = new Set<AbortController>();

function onSessionChanged(): void {
  generation += 1;
  cached = null;
  const error = new ApiSessionChangedError();
  for (const controller of [...inFlight]) controller.abort(error);
  inFlight.clear();
  void getApiSession().catch(() => {});
}

function ensureListener(): Promise<void> {
  if (!listenerInstall) {
    listenerInstall = listen(ShellEvents.apiSessionChanged, onSessionChanged).then(
      () => {},
      (error) => {
        listenerInstall = null;
        throw error;
      },
    );
  }
  return listenerInstall;
}

async function load(): Promise<ApiSession> {
  for (;;) {
    const seen = generation;
    let answer: ApiSession;
    try {
      answer = await invoke<ApiSession>('get_api_session');
    } catch (error) {
      if (generation !== seen) continue;
      throw error;
    }
    if (generation === seen) {
      cached = Object.freeze({ profileId: answer.profileId, database: answer.database, generation: answer.generation });
      return cached;
    }
  }
}

export async function getApiSession(): Promise<ApiSession> {
  await ensureListener();
  for (;;) {
    if (cached) return cached;
    if (!loading) {
      loading = load().finally(() => {
        loading = null;
      });
    }
    const loaded = await loading;
    // A change while we waited replaced or dropped what the loader cached.
    if (cached === loaded) return loaded;
  }
}

export async function assertSessionCurrent(session: ApiSession): Promise<void> {
  const current = await getApiSession();
  if (current.profileId !== session.profileId || current.generation !== session.generation) {
    throw new ApiSessionChangedError();
  }
}

export async function registerInFlightRequest(controller: AbortController): Promise<() => void> {
  await ensureListener();
  if (controller.signal.aborted) throw controller.signal.reason ?? new ApiSessionChangedError();
  inFlight.add(controller);
  return () => {
    inFlight.delete(controller);
  };
}

/** Forgets all state; for tests that install a fresh fake shell. */
export function resetApiSessionForTests(): void {
  generation = 0;
  cached = null;
  loading = null;
  listenerInstall = null;
  inFlight.clear();
}
