import { useEffect } from 'react';
import { useAnnotatorStore } from '../store/annotator.ts';
import { WordPopup } from './WordPopup.tsx';
import { selectionPopupShown } from './wordTranslation.ts';
import { useWordPopupStore } from './wordStore.ts';

/** The word popup of one book, opened with the selection popup when the book asks for it. */
export function WordTranslationHost({ bookKey }: { bookKey: string }) {
  useEffect(
    () =>
      useAnnotatorStore.subscribe((now, before) => {
        const sel = now.selection?.key === bookKey ? now.selection : null;
        if (!sel) {
          if (before.selection?.key === bookKey) useWordPopupStore.getState().close(bookKey);
          return;
        }
        if (now.popupVisible && (!before.popupVisible || before.selection !== now.selection)) selectionPopupShown(bookKey, sel.text, sel.range);
      }),
    [bookKey],
  );
  return <WordPopup bookKey={bookKey} />;
}
