// Puts read-aloud into the reader's hooks: listening from a selection,
// clearing highlights and the audio error report; makes the page's speech
// clients when read-aloud loads; and lets a change of interface language drop
// the voice lists.
import { appEventBus } from '@/core/events';
import { clearVoiceListRequestCache, useTTSVoiceListStore } from '@/tts/voices';
import { registerVoiceCacheClearer } from '@/app/library/profiles/language.ts';
import { installReaderHooks } from '../../readerHooks.ts';
import { useAnnotatorStore } from '../../store/annotator.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useTTSStore } from '../../store/tts.ts';
import { forgetPickerVoices } from '../picker/voiceSources.ts';
import { useErrorReportStore } from './errorReport.ts';
import { isBusy } from './keys.ts';
import { addSpeechLoader, whenSpeechReady } from './loading.ts';
import { notify } from './notify.ts';
import { usePanelStore } from './panelStore.ts';
import { attachSentenceHoverTo } from './sentenceHover.ts';
import { PANEL_EVENTS } from './events.ts';
import type { SpeakRequest } from './session.ts';
import { sessionOf } from './sessions.ts';

let clientsMade = false;

/** The voice names and language labels follow the interface language: the lists are asked for again (the speech clients' copy goes stale with them). */
export function clearVoiceCaches(): void {
  useTTSVoiceListStore.getState().clear();
  clearVoiceListRequestCache();
  forgetPickerVoices();
}

registerVoiceCacheClearer(clearVoiceCaches);

function createSpeechClients(): void {
  if (clientsMade) return;
  clientsMade = true;
  void import('@/tts')
    .then(({ getTTSManager, onTTSEndpointProbing }) => {
      getTTSManager();
      onTTSEndpointProbing((probing) => useTTSStore.getState().setTTSEndpointProbing(probing));
    })
    .catch((error: unknown) => {
      clientsMade = false;
      console.error('The speech clients could not be made', error);
    });
}

/** The voice reading now, as the report names it: its engine id, a system voice's name. */
function audioModel(bookKey: string): string {
  const session = sessionOf(bookKey);
  const controller = session?.controller ?? null;
  const id = controller?.getVoiceId() ?? '';
  if (controller?.isUsingNativeVoice()) return controller.getTTSReportContext().model || id;
  return id || String(useBookDataStore.getState().getConfig(bookKey)?.['ttsVoiceEngine' as never] ?? '');
}

addSpeechLoader(createSpeechClients);
addSpeechLoader(() => import('./ReadAloudPanel.tsx'));

function readFrom(bookKey: string, range: Range): void {
  whenSpeechReady(bookKey, () => {
    useTTSStore.getState().setTTSPreload(true);
    void appEventBus.dispatch(PANEL_EVENTS.speak, { bookKey, range, paused: false, autoPlay: true, autoPlayAfterReady: true, highlight: true } satisfies SpeakRequest);
  });
}

// The hovers of each book's documents, cleared when reading stops.
const hovers = new Map<string, Map<Document, () => void>>();
usePanelStore.subscribe((state, before) => {
  for (const [bookKey, docs] of hovers) {
    if (state.playing[bookKey] || !before.playing[bookKey]) continue;
    for (const [doc, clear] of docs) {
      if (doc.defaultView) clear();
      else docs.delete(doc);
    }
  }
});

function attachSentenceHover(doc: Document, bookKey: string): void {
  const clear = attachSentenceHoverTo(doc, {
    playing: () => !!usePanelStore.getState().playing[bookKey],
    lang: () => useTTSStore.getState().bookLangs[bookKey],
    selecting: () => useAnnotatorStore.getState().selection?.key === bookKey,
    readFrom(range) {
      if (isBusy(useTTSStore.getState())) notify('warning', 'reader_tts_loading_retry');
      else readFrom(bookKey, range);
    },
  });
  const docs = hovers.get(bookKey) ?? new Map<Document, () => void>();
  docs.set(doc, clear);
  hovers.set(bookKey, docs);
}

installReaderHooks({
  attachSentenceHover,
  listenSelection: readFrom,
  clearSpeechHighlights(_view, bookKey) {
    const controller = sessionOf(bookKey)?.controller;
    controller?.clearHighlighter();
    controller?.clearWordHighlighter();
  },
  reportTtsIssue(bookKey, text) {
    const book = useBookDataStore.getState().getBookData(bookKey)?.book;
    void useErrorReportStore.getState().open({
      bookId: book?.sourceBookId || book?.bookId || '',
      audioModel: audioModel(bookKey),
      relevantText: text,
      sentence: useTTSStore.getState().currentSentenceText || text,
    });
  },
});
