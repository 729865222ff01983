// The page-wide read-aloud state: data only; the read-aloud panel and the
// speech client fill it in.
import { create } from 'zustand';

/** "start" while the read-aloud panel is open. */
export type SpeakStatus = 'stop' | 'start';

export interface TTSState {
  speakStatus: SpeakStatus;
  /** A batch is being prepared. */
  ttsPreload: boolean;
  /** Playback waits for audio. */
  ttsSentenceLoading: boolean;
  /** The speech client is probing or switching endpoints. */
  ttsEndpointProbing: boolean;
  /** The system voices are reading. */
  isCurrentNativeVoice: boolean;
  currentSentenceText: string;
  /** Per book key: the book's language. */
  bookLangs: Record<string, string>;
  /** Per book key: the language is only the interface language standing in. */
  bookLangFallbacks: Record<string, boolean>;
  /** Whether a book reads like a novel, for the dialogue voices. */
  novelBooks: Record<string, boolean>;
  emotionEnhanceEnabled: boolean;
  isBookEligible: boolean;
  /** Per book key: the final batch's id, "-1" when the end came before any batch, "" while unknown. */
  lastTTSBookBatchIds: Record<string, string>;
  setSpeakStatus(status: SpeakStatus): void;
  setTTSPreload(busy: boolean): void;
  setTTSSentenceLoading(busy: boolean): void;
  setTTSEndpointProbing(busy: boolean): void;
  setIsCurrentNativeVoice(native: boolean): void;
  setCurrentSentenceText(text: string): void;
  setBookLang(bookKey: string, lang: string, isFallback: boolean): void;
  getBookLang(bookKey: string): string | undefined;
  clearBookLang(bookKey: string): void;
  setNovelBook(key: string, novel: boolean): void;
  setEmotionEnhanceEnabled(enabled: boolean): void;
  setIsBookEligible(eligible: boolean): void;
  setLastTTSBookBatchId(bookKey: string, batchId: string): void;
}

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  const { [key]: _, ...rest } = record;
  return rest;
}

export const useTTSStore = create<TTSState>((set, get) => ({
  speakStatus: 'stop',
  ttsPreload: false,
  ttsSentenceLoading: false,
  ttsEndpointProbing: false,
  isCurrentNativeVoice: false,
  currentSentenceText: '',
  bookLangs: {},
  bookLangFallbacks: {},
  novelBooks: {},
  emotionEnhanceEnabled: false,
  isBookEligible: false,
  lastTTSBookBatchIds: {},
  setSpeakStatus: (speakStatus) => set(speakStatus === 'stop' ? { speakStatus, currentSentenceText: '' } : { speakStatus }),
  setTTSPreload: (ttsPreload) => set({ ttsPreload }),
  setTTSSentenceLoading: (ttsSentenceLoading) => set({ ttsSentenceLoading }),
  setTTSEndpointProbing: (ttsEndpointProbing) => set({ ttsEndpointProbing }),
  setIsCurrentNativeVoice: (isCurrentNativeVoice) => set({ isCurrentNativeVoice }),
  setCurrentSentenceText: (currentSentenceText) => set({ currentSentenceText }),
  setBookLang: (bookKey, lang, isFallback) =>
    set({ bookLangs: { ...get().bookLangs, [bookKey]: lang }, bookLangFallbacks: { ...get().bookLangFallbacks, [bookKey]: isFallback } }),
  getBookLang: (bookKey) => get().bookLangs[bookKey],
  clearBookLang: (bookKey) =>
    set({
      bookLangs: without(get().bookLangs, bookKey),
      bookLangFallbacks: without(get().bookLangFallbacks, bookKey),
      novelBooks: without(get().novelBooks, bookKey),
    }),
  setNovelBook: (key, novel) => set({ novelBooks: { ...get().novelBooks, [key]: novel } }),
  setEmotionEnhanceEnabled: (emotionEnhanceEnabled) => set({ emotionEnhanceEnabled }),
  setIsBookEligible: (isBookEligible) => set({ isBookEligible }),
  setLastTTSBookBatchId: (bookKey, batchId) => set({ lastTTSBookBatchIds: { ...get().lastTTSBookBatchIds, [bookKey]: batchId } }),
}));
