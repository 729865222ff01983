// The podcast work of the assistant: starting (upload, options, dialog),
// creating, retrying, deleting and the Creation Center's list.
import { create } from 'zustand';
import { getAppService } from '@/core/appService';
import { useAuthStore } from '@/core/auth';
import { appEventBus, AppEvents } from '@/core/events';
import { resolvedLanguage, translate } from '@/core/i18n';
import {
  cachedRecords,
  createPodcast,
  deletePodcast,
  getPodcastHistory,
  getPodcastInboxIndicator,
  getPodcastOptions,
  podcastErrorKey,
  PodcastEvents,
  recordFromCreated,
  recordFromHistory,
  removeRecord,
  saveRecords,
  type PodcastMode,
  type PodcastOptions,
  type PodcastRecord,
  type RoleVoice,
} from '@/core/podcasts';
import { getCache, setCache } from '@/core/theme';
import { getVoicePreferences } from '@/tts/voices';
import { loadPodcastVoices } from '@/app/podcast-player/voices.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { uploadDeps } from '../../translation/uploadDeps.tsx';
import { useAssistantStore } from '../session.ts';
import type { ChatMessage } from '../types.ts';
import { defaultLanguage } from './dialogRules.ts';

export const ENTRY_CLICKED_KEY = 'readerAIPodcastEntryClicked';
export const HISTORY_PAGE_SIZE = 50;

const message = (msgType: 'error' | 'warning' | 'loading' | 'destroy' | 'open', content?: unknown, extra: Record<string, unknown> = {}) =>
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content, ...extra });
const reportError = (error: unknown) => message('error', translate(podcastErrorKey(error)));
const uuid = () => crypto.randomUUID();

interface PodcastBook {
  bookKey: string;
  bookId: string;
  recordId: string;
  title: string;
  author: string;
  cover?: string;
}

function bookOf(bookKey: string): PodcastBook | null {
  const book = useBookDataStore.getState().booksData[bookKey]?.book as
    | { bookId?: string | null; sourceBookId?: string; hash?: string; title?: string; author?: string; coverImageUrl?: string; coverUrl?: string }
    | undefined;
  if (!book) return null;
  const bookId = String(book.sourceBookId || book.bookId || '');
  const recordId = String(book.sourceBookId || book.bookId || book.hash || '');
  return { bookKey, bookId, recordId, title: String(book.title ?? ''), author: String(book.author ?? ''), cover: book.coverImageUrl || book.coverUrl };
}

export interface DialogRequest {
  bookKey: string;
  options: PodcastOptions;
  language: string;
}

export interface PodcastStartState {
  busy: boolean;
  dialog: DialogRequest | null;
  entryClicked: boolean;
}

export const usePodcastStartStore = create<PodcastStartState>(() => ({ busy: false, dialog: null, entryClicked: !!getCache(ENTRY_CLICKED_KEY) }));

/** A guest's book must be on the service first; answers false when it could not be put there. */
async function ensureOnService(bookKey: string): Promise<boolean> {
  if (useAuthStore.getState().summary?.accountId) return true;
  const shelf = uploadDeps.book(bookKey);
  const id = shelf?.sourceBookId || shelf?.bookId;
  if (!shelf) return false;
  if (id) {
    let reply: unknown;
    try {
      reply = await uploadDeps.brief(id);
    } catch {
      message('error', translate('common_server_error'));
      return false;
    }
    const r = reply as { code?: unknown; data?: unknown };
    if (String(r?.code) !== '0') {
      message('error', translate('common_server_error'));
      return false;
    }
    const first = (Array.isArray(r.data) ? r.data[0] : undefined) as { bookFile?: unknown; sourceUrl?: unknown; sourceS3Id?: unknown } | undefined;
    if (first && (first.bookFile || first.sourceUrl || first.sourceS3Id)) return true;
  }
  const key = `ai-podcast-book-upload:${bookKey || id}`;
  message('open', translate('library_upload_in_progress'), { type: 'loading', key, duration: 0 });
  try {
    await uploadDeps.saveMetadata(bookKey, shelf);
    await uploadDeps.upload(bookKey, shelf, () => {});
    return true;
  } catch {
    message('error', translate('common_upload_failed'), { duration: 3 });
    return false;
  } finally {
    message('destroy', undefined, { key });
  }
}

const UNAVAILABLE_WARNINGS: Record<string, string> = {
  ACTIVE_UNPLAYABLE_TASK: 'ai_podcast_unavailable_active',
  BOOK_UNAVAILABLE: 'ai_podcast_unavailable_book',
  DEFAULT_VOICE_UNAVAILABLE: 'ai_podcast_unavailable_voice',
};

/** The header's "Podcast" entry. */
export async function startPodcast(bookKey: string): Promise<void> {
  const state = usePodcastStartStore.getState();
  if (state.busy) return;
  usePodcastStartStore.setState({ busy: true });
  try {
    if (!state.entryClicked) {
      setCache(ENTRY_CLICKED_KEY, true);
      usePodcastStartStore.setState({ entryClicked: true });
      void appEventBus.dispatch(PodcastEvents.entryClicked);
    }
    void appEventBus.dispatch(PodcastEvents.ttsPause);
    if (!(await ensureOnService(bookKey))) return;
    const book = bookOf(bookKey);
    if (!book?.bookId) return;
    let options: PodcastOptions;
    try {
      options = await getPodcastOptions(book.bookId);
    } catch (error) {
      reportError(error);
      return;
    }
    if (!options?.canCreate) {
      const key = UNAVAILABLE_WARNINGS[String(options?.unavailableReason)];
      message('warning', translate(key ?? 'ai_podcast_error_service_unavailable'));
      return;
    }
    // The recent voices pick the defaults when the options name none.
    await Promise.all([loadPodcastVoices(), getVoicePreferences().then((prefs) => prefs.load('recent')).catch(() => undefined)]);
    const browser = typeof navigator === 'undefined' ? '' : navigator.language;
    usePodcastStartStore.setState({ dialog: { bookKey, options, language: defaultLanguage(options, browser, resolvedLanguage()) } });
  } finally {
    usePodcastStartStore.setState({ busy: false });
  }
}

export function closePodcastDialog(): void {
  usePodcastStartStore.setState({ dialog: null });
}

export interface GenerateRequest {
  mode: PodcastMode;
  languageCode: string;
  prompt: string;
  roleVoices: RoleVoice[];
}

/** The dialog's "Generate": a user message, then the podcast and its assistant message. */
export async function generatePodcast(bookKey: string, request: GenerateRequest): Promise<void> {
  closePodcastDialog();
  const book = bookOf(bookKey);
  if (!book?.bookId) return;
  const service = await getAppService();
  const user: ChatMessage = {
    role: 'user',
    localId: uuid(),
    content: request.prompt ? translate('ai_podcast_create_request_with_prompt', { prompt: request.prompt }) : translate('ai_podcast_create_request'),
    sessionId: uuid(),
    sequenceId: uuid(),
    reference: null,
    referenceExtends: null,
  };
  await service.addChatRecord(book.recordId, [user as never]);
  const assistant = useAssistantStore.getState();
  if (assistant.bookKey === bookKey) useAssistantStore.setState({ messages: [...assistant.messages, user] });
  let reply;
  try {
    reply = await createPodcast({
      requestId: uuid(),
      bookId: book.bookId,
      sessionId: user.sessionId!,
      sequenceId: user.sequenceId!,
      mode: request.mode,
      languageCode: request.languageCode,
      prompt: request.prompt,
      roleVoices: request.roleVoices,
    });
  } catch (error) {
    reportError(error);
    return;
  }
  const record = recordFromCreated(
    {
      localId: user.localId!,
      title: book.title,
      author: book.author,
      sourceBookTitle: book.title,
      sourceBookCover: book.cover,
      userSessionId: user.sessionId,
      userSequenceId: user.sequenceId,
      mode: request.mode,
      languageCode: request.languageCode,
    },
    reply,
  );
  const podcastMessage: ChatMessage = {
    role: 'assistant',
    content: '',
    sessionId: user.sessionId,
    sequenceId: user.sequenceId,
    podcastLocalId: record.localId,
    podcast: { ...record, raw: undefined },
  };
  await service.addChatRecord(book.recordId, [podcastMessage as never]);
  const now = useAssistantStore.getState();
  if (now.bookKey === bookKey) useAssistantStore.setState({ messages: [...now.messages, podcastMessage] });
  saveRecords([record]);
  markHistoryChanged(record.bookId);
  void appEventBus.dispatch(PodcastEvents.taskUpdate, [record]);
  void appEventBus.dispatch(PodcastEvents.taskStart, record);
}

export { playPodcast, retryPodcastRecord } from './toastActions.ts';

// The Creation Center of the open book.
export interface CreationCenterState {
  bookId: string | null;
  items: PodcastRecord[];
  loading: boolean;
  hasNew: boolean;
}

export const useCreationCenterStore = create<CreationCenterState>(() => ({ bookId: null, items: [], loading: false, hasNew: false }));

const changedBooks = new Set<string>();
function markHistoryChanged(bookId: string | undefined): void {
  if (bookId) changedBooks.add(bookId);
}

const playableOfBook = (bookId: string) =>
  Object.values(cachedRecords())
    .filter((r) => r.bookId === bookId && r.playable && !r.unavailableCode)
    .sort((a, b) => (b.createdAt ?? b.updatedAt ?? 0) - (a.createdAt ?? a.updatedAt ?? 0));

export async function refreshInbox(bookId: string): Promise<void> {
  try {
    const hasNew = await getPodcastInboxIndicator(bookId);
    if (useCreationCenterStore.getState().bookId === bookId || useCreationCenterStore.getState().bookId === null) useCreationCenterStore.setState({ hasNew });
  } catch {
    // The dot stays as it was.
  }
}

export async function loadCreationCenter(bookId: string): Promise<void> {
  if (changedBooks.has(bookId) || useCreationCenterStore.getState().bookId !== bookId) {
    useCreationCenterStore.setState({ bookId, items: playableOfBook(bookId) });
  }
  changedBooks.delete(bookId);
  useCreationCenterStore.setState({ loading: true });
  try {
    const items = await getPodcastHistory(bookId, { size: HISTORY_PAGE_SIZE });
    if (useCreationCenterStore.getState().bookId !== bookId) return;
    const cached = Object.values(cachedRecords());
    const records = items.map((item) => recordFromHistory(item, cached.find((r) => r.podcastId === item.podcastId)));
    saveRecords(records);
    useCreationCenterStore.setState({ items: records, hasNew: false });
  } catch {
    if (useCreationCenterStore.getState().bookId === bookId) useCreationCenterStore.setState({ items: playableOfBook(bookId) });
  } finally {
    useCreationCenterStore.setState({ loading: false });
  }
}

/** Merges updated records into the shown list by local or podcast id. */
export function mergeIntoCreationCenter(records: readonly PodcastRecord[]): void {
  const { bookId, items } = useCreationCenterStore.getState();
  if (!bookId) return;
  let next = [...items];
  for (const record of records) {
    const at = next.findIndex((r) => r.localId === record.localId || (!!record.podcastId && r.podcastId === record.podcastId));
    if (at >= 0) next[at] = { ...next[at]!, ...record, localId: next[at]!.localId };
    else if (record.bookId === bookId && record.playable && !record.unavailableCode) next = [record, ...next];
  }
  useCreationCenterStore.setState({ items: next.filter((r) => r.playable && !r.unavailableCode) });
}

export async function deleteFromCreationCenter(record: PodcastRecord): Promise<void> {
  if (!record.podcastId) return;
  try {
    await deletePodcast(record.podcastId);
  } catch {
    message('error', translate('ai_podcast_error_delete_failed'));
    return;
  }
  removeRecord(record.localId);
  void appEventBus.dispatch(PodcastEvents.taskDelete, record);
  useCreationCenterStore.setState({ items: useCreationCenterStore.getState().items.filter((r) => r.localId !== record.localId) });
}

