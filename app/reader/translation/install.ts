// Puts translation into the reader's hooks and slots.
import { installReaderHooks, installReaderSlot } from '../readerHooks.ts';
import { useAnnotatorStore } from '../store/annotator.ts';
import { rangeHasTranslation } from './classify.ts';
import { TranslateHeader, TranslateMenuSlot } from './TranslateHeader.tsx';
import { listenUploadRequests } from './uploadDeps.tsx';
import { installTranslationHooks, listenWholeBookTranslation, wholeBookLanguages } from './wholeBook.ts';
import { closeWordTranslation, offerTranslation, translateSelection } from './wordTranslation.ts';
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
