// The source and target language chosen per open book.
import { create } from 'zustand';

export const UNKNOWN_LANGUAGE_LABEL = '未知语言';

interface BookLanguages {
  targetLanguage?: string;
  sourceLanguage?: string;
  sourceLanguageLabel?: string;
}

export interface BookTranslationState {
  bookStates: Record<string, BookLanguages>;
  getTargetLanguage(bookKey: string, uiLanguage: string): string;
  getSourceLanguage(bookKey: string): string;
  getSourceLanguageLabel(bookKey: string): string;
  setTargetLanguage(bookKey: string, language: string): void;
  setSourceLanguage(bookKey: string, language: string): void;
  setSourceLanguageLabel(bookKey: string, label: string): void;
}

export const useBookTranslationStore = create<BookTranslationState>((set, get) => {
  const patch = (bookKey: string, fields: BookLanguages) =>
    set({ bookStates: { ...get().bookStates, [bookKey]: { ...get().bookStates[bookKey], ...fields } } });
  return {
    bookStates: {},
    getTargetLanguage: (bookKey, uiLanguage) => get().bookStates[bookKey]?.targetLanguage || uiLanguage,
    getSourceLanguage: (bookKey) => get().bookStates[bookKey]?.sourceLanguage ?? '',
    getSourceLanguageLabel: (bookKey) => get().bookStates[bookKey]?.sourceLanguageLabel || UNKNOWN_LANGUAGE_LABEL,
    setTargetLanguage: (bookKey, targetLanguage) => patch(bookKey, { targetLanguage }),
    setSourceLanguage: (bookKey, sourceLanguage) => patch(bookKey, { sourceLanguage }),
    setSourceLanguageLabel: (bookKey, sourceLanguageLabel) => patch(bookKey, { sourceLanguageLabel }),
  };
});
