// The source language of a book's whole-book translation, settled once per book and options.
import { useTTSStore } from '../store/tts.ts';
import { bookRecord, saveFullBookTranslateDraftConfig } from './configStore.ts';
import { matchLanguage, type LanguageOption } from './languageOptions.ts';
import { UNKNOWN_LANGUAGE_LABEL, useBookTranslationStore } from './languageStore.ts';

export async function resolveSourceLanguage(bookKey: string, options: LanguageOption[], labelOf: (o: LanguageOption) => string): Promise<void> {
  const store = useBookTranslationStore.getState();
  let source = store.getSourceLanguage(bookKey) || bookRecord(bookKey)?.sourceLanguage || '';
  if (source) {
    store.setSourceLanguage(bookKey, source);
    const option = options.find((o) => o.code === source);
    store.setSourceLanguageLabel(bookKey, option ? labelOf(option) : source);
  } else {
    store.setSourceLanguage(bookKey, '');
    store.setSourceLanguageLabel(bookKey, UNKNOWN_LANGUAGE_LABEL);
    try {
      const match = matchLanguage(useTTSStore.getState().bookLangs[bookKey], options);
      source = match?.code ?? 'en';
      const option = match ?? options.find((o) => o.code === 'en');
      store.setSourceLanguage(bookKey, source);
      store.setSourceLanguageLabel(bookKey, option ? labelOf(option) : source);
    } catch (error) {
      console.error('[book-translate] the source language could not be resolved:', error);
      source = 'en';
      store.setSourceLanguage(bookKey, source);
    }
  }
  const record = bookRecord(bookKey);
  if (record && record.sourceLanguage !== source) await saveFullBookTranslateDraftConfig(bookKey, { ...record, sourceLanguage: source });
}
