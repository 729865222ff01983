// The page-wide read-aloud flags the players set and read. The store lives in
// the app; the app hands its accessors in when it loads read-aloud, and until
// then (and in tests) a plain object stands in.
export interface ReadAloudFlags {
  setTTSSentenceLoading(busy: boolean): void;
  setIsCurrentNativeVoice(native: boolean): void;
  setTTSPreload?(busy: boolean): void;
  ttsSentenceLoading(): boolean;
  emotionEnhanceEnabled(): boolean;
  lastBookBatchId(bookKey: string): string;
  setLastBookBatchId(bookKey: string, batchId: string): void;
  /** The book's stored language, and whether it only stands in for the interface language. */
  bookLanguage?(bookKey: string): { lang: string; fallback: boolean } | undefined;
}

function localFlags(): ReadAloudFlags {
  let loading = false;
  const last: Record<string, string> = {};
  return {
    setTTSSentenceLoading: (busy) => void (loading = busy),
    setIsCurrentNativeVoice: () => {},
    ttsSentenceLoading: () => loading,
    emotionEnhanceEnabled: () => false,
    lastBookBatchId: (bookKey) => last[bookKey] ?? '',
    setLastBookBatchId: (bookKey, batchId) => void (last[bookKey] = batchId),
  };
}

let flags: ReadAloudFlags = localFlags();

export function setReadAloudFlags(next: ReadAloudFlags | null): void {
  flags = next ?? localFlags();
}

export function readAloudFlags(): ReadAloudFlags {
  return flags;
}
