// Opening a cited passage in the same window: the route is replaced so the
// location names the citation, and the open view goes there.
import { getAppService } from '@/core/appService';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { openReader, router } from '@/core/router';
import type { View } from '@/reader-engine/view';
import { useBookDataStore } from '../store/bookData.ts';
import { getCfiByContent } from './locate.ts';
import type { ChatMessage } from './types.ts';

export const CITATION_DELAY_MS = 2000;
export const UNDERLINE_COLOUR = '#C9AA76';
const REDIRECT_KEY = 'ai-deep-redirect';

const message = (msgType: string, content: string, extra: Record<string, unknown> = {}) =>
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content, key: REDIRECT_KEY, ...extra });

async function goAndUnderline(view: View, cfi: string): Promise<void> {
  await view.goTo(cfi);
  await view.addAnnotation({ value: `vox-search:${cfi}`, color: UNDERLINE_COLOUR });
}

async function storedSource(bookKey: string, sequenceId: string, sourceId: string): Promise<string | null> {
  const book = useBookDataStore.getState().booksData[bookKey]?.book;
  const recordId = String(book?.sourceBookId || book?.bookId || book?.hash || '');
  if (!recordId) return null;
  try {
    const record = await (await getAppService()).getChatRecord(recordId);
    const answer = (record.content as unknown as ChatMessage[]).find((m) => m.role === 'assistant' && m.sequenceId === sequenceId);
    return answer?.sourceMap?.[sourceId]?.sources ?? null;
  } catch {
    return null;
  }
}

/** Goes to a citation given by `cfi`, or by `source_index` and `sequenceId` of a stored answer. */
export function openCitationIn(view: View, bookKey: string, params: URLSearchParams): void {
  const cfi = params.get('cfi');
  logger.info('reader.citation.open', { bookKey, located: !!cfi });
  if (cfi) {
    setTimeout(() => void goAndUnderline(view, cfi).catch((error: unknown) => console.warn('Could not open the citation', error)), CITATION_DELAY_MS);
    return;
  }
  const sequenceId = params.get('sequenceId');
  const sourceId = params.get('source_index');
  if (!sequenceId || !sourceId) return;
  message('loading', translate('ai_deep_redirect_wait'), { duration: 0 });
  void (async () => {
    const passage = await storedSource(bookKey, sequenceId, sourceId);
    const found = passage ? await getCfiByContent(view, passage.replace(/\s*\n\s*/g, ' ')).catch(() => '') : '';
    if (found) {
      await view.goTo(found);
      message('success', translate('ai_deep_redirect_succ'));
    } else message('error', translate('ai_deep_redirect_fail'));
  })();
}

// The book's later section loads must not open the same citation again.
let handled = '';
const citationKey = (bookKey: string, params: URLSearchParams) =>
  [bookKey, params.get('cfi'), params.get('source_index'), params.get('sequenceId')].join('|');

/** The viewer's hook: opens a citation of the page URL once per address. */
export function openCitationOnLoad(view: View, bookKey: string, params: URLSearchParams): boolean {
  const key = citationKey(bookKey, params);
  if (key === handled) return false;
  handled = key;
  openCitationIn(view, bookKey, params);
  // The loaded document still gets its usual preparation.
  return false;
}

/** A click on a source under an answer. */
export function openSource(view: View | null, bookKey: string, ids: string, sourceId: string, sequenceId: string, cfi?: string): void {
  const query: Record<string, string> = { source_index: sourceId, sequenceId };
  if (cfi) query.cfi = cfi;
  openReader(router, ids, query, { replace: true });
  const params = new URLSearchParams(query);
  handled = citationKey(bookKey, params);
  if (view) openCitationIn(view, bookKey, params);
}
