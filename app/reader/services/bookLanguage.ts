// The book language for read-aloud, identified by the speech feature (loaded
// when the first book opens) and kept per book in the page's speech store.
import { resolvedLanguage } from '@/core/i18n';
import { installReaderHooks } from '../readerHooks.ts';
import { useTTSStore } from '../store/tts.ts';

let speech: Promise<typeof import('@/tts/index.ts')> | null = null;

function loadSpeech() {
  speech ??= import('@/tts/index.ts').then((tts) => {
    tts.setBookLanguageLookup((bookKey) => useTTSStore.getState().bookLangs[bookKey]);
    const store = useTTSStore.getState;
    tts.setReadAloudFlags({
      setTTSSentenceLoading: (busy) => store().setTTSSentenceLoading(busy),
      setIsCurrentNativeVoice: (native) => store().setIsCurrentNativeVoice(native),
      setTTSPreload: (busy) => store().setTTSPreload(busy),
      ttsSentenceLoading: () => store().ttsSentenceLoading,
      emotionEnhanceEnabled: () => store().emotionEnhanceEnabled,
      lastBookBatchId: (bookKey) => store().lastTTSBookBatchIds[bookKey] ?? '',
      setLastBookBatchId: (bookKey, batchId) => store().setLastTTSBookBatchId(bookKey, batchId),
      bookLanguage: (bookKey) => {
        const lang = store().bookLangs[bookKey];
        return lang ? { lang, fallback: !!store().bookLangFallbacks[bookKey] } : undefined;
      },
    });
    return tts;
  });
  return speech;
}

installReaderHooks({
  async identifyBookLanguage(data) {
    const book = data.bookDoc;
    if (!book) return null;
    const tts = await loadSpeech();
    // A PDF's pages are not sampled here: its text comes from its own reader.
    const language = await tts.identifyBookLanguage(book.isPDF ? [] : book.sections, book.metadata?.language, data.id, resolvedLanguage());
    return language || null;
  },
});
