// Read-aloud stays out of a book's opening: its code loads once the first
// page has painted and the page is idle, or at once when it is first used.
// A use before then waits for the code and the book's session, then runs.
import { create } from 'zustand';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { afterPaintIdle } from '../../services/afterPaint.ts';
import { useReaderStore } from '../../store/reader.ts';

interface SpeechLoadState {
  /** Per book: read-aloud's code is there and the panel may mount. */
  ready: Record<string, boolean>;
  /** Per book: a use waits for read-aloud; the listen control shows it loading. */
  waiting: Record<string, boolean>;
}

export const useSpeechLoadStore = create<SpeechLoadState>(() => ({ ready: {}, waiting: {} }));

type Loader = (bookKey: string) => unknown;
const loaders: Loader[] = [];
/** Something read-aloud needs before a book's panel mounts: its code, the book's listening. */
export function addSpeechLoader(loader: Loader): void {
  loaders.push(loader);
}

// Per followed book: its load once begun, and the uses that wait.
const loads = new Map<string, Promise<void>>();
const uses = new Map<string, Array<() => void>>();
const sessions = new Set<string>();

function setFlag(field: keyof SpeechLoadState, bookKey: string, on: boolean): void {
  useSpeechLoadStore.setState((s) => {
    const { [bookKey]: _, ...rest } = s[field];
    return { [field]: on ? { ...rest, [bookKey]: true } : rest };
  });
}

/** Loads read-aloud for the book now, unless that has begun. */
export function loadSpeech(bookKey: string): Promise<void> {
  const begun = loads.get(bookKey);
  if (begun) return begun;
  const load = Promise.all(loaders.map(async (loader) => loader(bookKey))).then(
    () => {
      if (loads.get(bookKey) === load) setFlag('ready', bookKey, true);
    },
    (error: unknown) => {
      console.error('Read-aloud could not be loaded', error);
      // The next use tries again; the uses waiting now are not kept pending forever.
      if (loads.get(bookKey) !== load) return;
      loads.delete(bookKey);
      uses.delete(bookKey);
      setFlag('waiting', bookKey, false);
    },
  );
  loads.set(bookKey, load);
  return load;
}

/** Runs `use` once the book's read-aloud session listens, loading read-aloud now if need be. */
export function whenSpeechReady(bookKey: string, use: () => void): void {
  if (sessions.has(bookKey)) {
    use();
    return;
  }
  uses.set(bookKey, [...(uses.get(bookKey) ?? []), use]);
  setFlag('waiting', bookKey, true);
  void loadSpeech(bookKey);
}

/** The book's session listens: the uses that waited run. Returns its removal. */
export function sessionListening(bookKey: string): () => void {
  sessions.add(bookKey);
  // After the commit: a panel mounted twice in it hands them to the session that stays.
  queueMicrotask(() => {
    if (!sessions.has(bookKey)) return;
    const waited = uses.get(bookKey) ?? [];
    uses.delete(bookKey);
    setFlag('waiting', bookKey, false);
    for (const use of waited) use();
  });
  return () => void sessions.delete(bookKey);
}

/** Follows a shown book: read-aloud loads after its first page. Returns the end of it, which forgets the book. */
export function followBook(bookKey: string): () => void {
  let cancel = () => {};
  const onFirstPage = (e: AppEvent<{ bookKey?: string }>) => {
    if (e.detail?.bookKey !== bookKey) return;
    cancel();
    cancel = afterPaintIdle(() => void loadSpeech(bookKey));
  };
  appEventBus.on(AppEvents.firstPageReady, onFirstPage);
  // The footer may be drawn after the first page came.
  if (useReaderStore.getState().viewStates[bookKey]?.progress) cancel = afterPaintIdle(() => void loadSpeech(bookKey));
  return () => {
    appEventBus.off(AppEvents.firstPageReady, onFirstPage);
    cancel();
    loads.delete(bookKey);
    uses.delete(bookKey);
    setFlag('ready', bookKey, false);
    setFlag('waiting', bookKey, false);
  };
}
