// The source language of a book's whole-book translation, and keeping the
// book's record in step with it.
import { useEffect } from 'react';
import { appEventBus } from '@/core/events';
import { useTTSStore } from '../store/tts.ts';
import { bookRecord, saveFullBookTranslateDraftConfig } from './configStore.ts';
import { matchLanguage, type LanguageOption } from './languageOptions.ts';
import { UNKNOWN_LANGUAGE_LABEL, useBookTranslationStore } from './languageStore.ts';
import { REFRESH_EVENT } from './upload.ts';

export async function resolveSourceLanguage(bookKey: string, options: LanguageOption[], labelOf: (o: LanguageOption) => string): Promise<void> {
  const store = useBookTranslationStore.getState();
  const labelOfCode = (code: string) => {
    const option = options.find((o) => o.code === code);
    return option ? labelOf(option) : code;
  };
  let source = store.getSourceLanguage(bookKey) || bookRecord(bookKey)?.sourceLanguage || '';
  if (source) {
    store.setSourceLanguage(bookKey, source);
    store.setSourceLanguageLabel(bookKey, labelOfCode(source));
  } else {
    store.setSourceLanguage(bookKey, '');
    store.setSourceLanguageLabel(bookKey, UNKNOWN_LANGUAGE_LABEL);
    try {
      const match = matchLanguage(useTTSStore.getState().bookLangs[bookKey], options);
      source = match?.code ?? 'en';
    } catch (error) {
      console.error('[book-translate] 解析全文翻译源语言失败:', error);
      source = 'en';
    }
    store.setSourceLanguage(bookKey, source);
    store.setSourceLanguageLabel(bookKey, labelOfCode(source));
  }
  const record = bookRecord(bookKey);
  if (record && record.sourceLanguage !== source) await saveFullBookTranslateDraftConfig(bookKey, { ...record, sourceLanguage: source });
}

/** Whenever the chosen source differs from the book's record: the record takes it, and a running translation starts again. */
export function useSourceLanguageSync(bookKey: string, recordSource: string | undefined, translateOn: boolean): void {
  const source = useBookTranslationStore((s) => s.bookStates[bookKey]?.sourceLanguage ?? '');
  useEffect(() => {
    if (!source || recordSource === undefined || recordSource === source) return;
    const record = bookRecord(bookKey);
    if (!record || record.sourceLanguage === source) return;
    void saveFullBookTranslateDraftConfig(bookKey, { ...record, sourceLanguage: source }).then(() => {
      if (translateOn) void appEventBus.dispatch(REFRESH_EVENT, { bookKey });
    });
  }, [bookKey, source, recordSource, translateOn]);
}
