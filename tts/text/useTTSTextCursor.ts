// The panel's text cursor, one per mounted panel and book.
import { useMemo, useRef } from 'react';
import { TTSTextCursor, type TextCursorOptions } from './textCursor.ts';

export function useTTSTextCursor(
  bookKey: string,
  ttsConfigs: TextCursorOptions['ttsConfigs'],
  pdf?: TextCursorOptions['pdf'],
): TTSTextCursor {
  // The settings are read at every batch through the latest getter.
  const latest = useRef({ ttsConfigs, pdf });
  latest.current = { ttsConfigs, pdf };
  return useMemo(
    () =>
      new TTSTextCursor({
        bookKey,
        ttsConfigs: () => latest.current.ttsConfigs(),
        get pdf() {
          return latest.current.pdf;
        },
      }),
    [bookKey],
  );
}
