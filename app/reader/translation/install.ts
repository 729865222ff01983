// Puts translation into the reader's hooks and slots.
import { installReaderHooks, installReaderSlot } from '../readerHooks.ts';
import { useAnnotatorStore } from '../store/annotator.ts';
import { offerTranslation, translateSelection } from './wordTranslation.ts';
import { useWordPopupStore } from './wordStore.ts';
import { WordTranslationHost } from './WordTranslationHost.tsx';

installReaderHooks({
  showTranslateButton: (bookKey, text) => offerTranslation(bookKey, useAnnotatorStore.getState().selection?.range ?? null, text),
  translateSelection,
  closeWordTranslation: (bookKey) => useWordPopupStore.getState().close(bookKey),
});
installReaderSlot('selectionTranslation', WordTranslationHost);
