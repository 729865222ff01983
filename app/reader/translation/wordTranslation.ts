// The selection popup's Translate action: what to send, the remembered
// "open with every selection" choice, and the popup's request.
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { getCache, removeCache, setCache } from '@/core/theme';
import { useTTSStore } from '../store/tts.ts';
import { extractSelection } from './extract.ts';
import { sentenceAround } from './sentences.ts';
import { fetchWordTranslation, TranslationFetchError } from './wordService.ts';
import { useWordPopupStore } from './wordStore.ts';

export const showWithSelectionKey = (bookKey: string) => `ShowSelectWordModal.${bookKey}`;

const bookLanguage = (bookKey: string) => useTTSStore.getState().bookLangs[bookKey] ?? null;

function userLanguage(): string {
  return (typeof navigator !== 'undefined' && navigator.language ? navigator.language : 'en').split('-')[0] || 'en';
}

function showError(key: string): void {
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate(key) });
}

type SelectionTextModule = typeof import('./selectionText.ts');
let selectionText: SelectionTextModule | null = null;
let selectionTextLoad: Promise<SelectionTextModule> | null = null;

/** What a selection sends, with the language identifier behind it: large, so it loads when first needed. */
export function loadSelectionText(): Promise<SelectionTextModule> {
  selectionTextLoad ??= import('./selectionText.ts').then(
    (module) => (selectionText = module),
    (error: unknown) => {
      selectionTextLoad = null;
      throw error;
    },
  );
  return selectionTextLoad;
}

/** Whether the Translate button is offered for a selection; an error offers it, as does a selection before the identifier is there. */
export function offerTranslation(bookKey: string, range: Range | null, text: string): boolean {
  if (!selectionText) {
    loadSelectionText().catch((error: unknown) => console.warn('[word translation] the language identifier did not load', error));
    return true;
  }
  const { buildQuery, selectionLanguage, showTranslateButton } = selectionText;
  try {
    const sel = range ? extractSelection(range) : { paragraph: text, selected: text };
    const language = selectionLanguage(sentenceAround(sel.paragraph, sel.start ?? 0, sel.end ?? sel.paragraph.length).text, sel.elementLang);
    const query = buildQuery(sel, language);
    const input = { word: query.word, context: query.txt, userLanguage: userLanguage(), bookLanguage: bookLanguage(bookKey) };
    const show = showTranslateButton(input);
    console.info('[word translation] translate button shown', { ...input, show });
    return show;
  } catch (error) {
    console.warn('[word translation] translate button shown', error);
    return true;
  }
}

export function isWordPopupOpen(bookKey: string): boolean {
  return useWordPopupStore.getState().bookKey === bookKey;
}

async function request(bookKey: string, range: Range, text: string): Promise<void> {
  let found: SelectionTextModule;
  try {
    found = await loadSelectionText();
  } catch (error) {
    console.error('[word translation] the language identifier did not load', error);
    showError('translation_err_fetch_failed');
    return;
  }
  const { buildQuery, fromLanguage, selectionLanguage } = found;
  const sel = extractSelection(range);
  if (!sel.selected.trim()) sel.selected = text;
  const language = selectionLanguage(sentenceAround(sel.paragraph, sel.start ?? 0, sel.end ?? sel.paragraph.length).text, sel.elementLang);
  const query = buildQuery(sel, language);
  const req = { ...query, fromLang: fromLanguage(query, bookLanguage(bookKey)) };
  const store = useWordPopupStore.getState();
  if (!req.txt) {
    console.warn('[word translation] popup request dropped: no source text');
    showError('translation_err_txt_empty');
    return;
  }
  const id = store.open(bookKey, req);
  try {
    useWordPopupStore.getState().resolve(id, await fetchWordTranslation(req));
  } catch (error) {
    if (!(error instanceof TranslationFetchError)) console.error('[word translation] request failed', error);
    useWordPopupStore.getState().fail(id, 'translation_err_fetch_failed');
  }
}

/** The Translate button: toggles the popup and remembers the choice for the book. */
export function translateSelection(bookKey: string, text: string, range: Range): void {
  if (!text.trim()) {
    console.warn('[word translation] not started: the selection has no text');
    showError('translation_err_txt_empty');
    return;
  }
  if (isWordPopupOpen(bookKey)) {
    useWordPopupStore.getState().close(bookKey);
    setCache(showWithSelectionKey(bookKey), '0');
    return;
  }
  setCache(showWithSelectionKey(bookKey), '1');
  void request(bookKey, range, text);
}

/** A selection popup opened: the translation comes with it when the book asks for that. */
export function selectionPopupShown(bookKey: string, text: string, range: Range): void {
  if (getCache(showWithSelectionKey(bookKey)) !== '1' || !text.trim()) return;
  void request(bookKey, range, text);
}

export function closeWordTranslation(bookKey: string, off = false): void {
  useWordPopupStore.getState().close(bookKey);
  if (off) setCache(showWithSelectionKey(bookKey), '0');
}

export function forgetBookChoice(bookKey: string): void {
  removeCache(showWithSelectionKey(bookKey));
  useWordPopupStore.getState().close(bookKey);
}
