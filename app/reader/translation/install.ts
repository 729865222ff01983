// Puts translation into the reader's hooks and slots.
import { appEventBus, AppEvents } from '@/core/events';
import { installReaderHooks, installReaderSlot } from '../readerHooks.ts';
import { afterPaintIdle } from '../services/afterPaint.ts';
import { useAnnotatorStore } from '../store/annotator.ts';
import { rangeHasTranslation } from './classify.ts';
import { TranslateHeader, TranslateMenuSlot } from './TranslateHeader.tsx';
import { listenUploadRequests } from './uploadDeps.tsx';
import { installTranslationHooks, listenWholeBookTranslation, wholeBookLanguages } from './wholeBook.ts';
import { closeWordTranslation, loadSelectionText, offerTranslation, translateSelection } from './wordTranslation.ts';
import { WordTranslationHost } from './WordTranslationHost.tsx';

installReaderHooks({
  showTranslateButton: (bookKey, text) => offerTranslation(bookKey, useAnnotatorStore.getState().selection?.range ?? null, text),
  translateSelection,
  closeWordTranslation,
  installTranslationHooks,
  selectionHasTranslation: rangeHasTranslation,
  wholeBookTranslation: wholeBookLanguages,
});
installReaderSlot('selectionTranslation', WordTranslationHost);
installReaderSlot('headerTranslate', TranslateHeader);
installReaderSlot('moreMenuTranslate', TranslateMenuSlot);
listenWholeBookTranslation();
listenUploadRequests();
// The language identifier comes once a book's first page has painted, before any selection asks for it.
appEventBus.on(AppEvents.firstPageReady, () => afterPaintIdle(() => void loadSelectionText().catch(() => {})));
