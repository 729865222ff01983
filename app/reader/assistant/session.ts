// The assistant panel's state and work: one book's chat, its streamed answer,
// suggestions, votes and Deep Analysis. Components only read this store.
import { create } from 'zustand';
import { getAppService } from '@/core/appService';
import type { ShelfBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { getPodcastHistory, saveRecords } from '@/core/podcasts';
import { getCache, setCache } from '@/core/theme';
import { readerHooks } from '../readerHooks.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { getGuideQuestions, voteChatAnswer, type RagStatus } from './api.ts';
import { streamChat, type ChatStream } from './chatStream.ts';
import { DeepAnalysisRun, type DeepBook } from './deepAnalysis.ts';
import { deepAnalysisDeps } from './deepDeps.ts';
import { buildChatHistory } from './history.ts';
import { getCfiByContent } from './locate.ts';
import { pageContext } from './pageContext.ts';
import { mergePodcastHistory } from './podcast/historyMerge.ts';
import type { AnswerFailure } from './streamEvents.ts';
import { clearStreamingAnswer, showStreamingAnswer } from './streaming.ts';
import { drawPrompt, drawSuggestions, nextVote } from './suggestions.ts';
import type { ChatMessage, ChatRequest } from './types.ts';

export const LOCATE_PAUSE_MS = 2000;
export const PODCAST_HISTORY_SIZE = 50;
export const RELOAD_DELAY_MS = 100;
const RAG_CACHE = 'aiRag';
const RAG_TIP = 'ragTipsShowed';

/** The question being answered; its streamed text is in `useStreamingAnswerStore`. */
export interface PendingAnswer {
  question: ChatMessage;
  failed: string | null;
}

export interface DeepState {
  status: RagStatus | null;
  building: boolean;
  progress: number;
  on: boolean;
}

export interface AssistantState {
  bookKey: string | null;
  messages: ChatMessage[];
  pending: PendingAnswer | null;
  dailyLimit: boolean;
  suggestions: string[];
  prompt: string;
  deep: DeepState;
  open(bookKey: string): Promise<void>;
  /** The guide questions, fetched once per panel. */
  loadSuggestions(): Promise<void>;
  close(): void;
  send(text: string, options?: { reference?: string | null; referenceExtends?: string | null; kind?: 'typed' | 'suggestion'; rag?: boolean }): Promise<void>;
  stop(): void;
  vote(message: ChatMessage, chosen: 1 | -1): Promise<void>;
  reanswer(message: ChatMessage): Promise<void>;
  toggleSourceList(message: ChatMessage, expanded?: boolean): void;
  setDeep(on: boolean): Promise<void>;
}

interface BookRef {
  book: ShelfBook;
  recordId: string;
  title: string;
  author: string;
}

function bookRef(bookKey: string): BookRef | null {
  const book = useBookDataStore.getState().booksData[bookKey]?.book;
  if (!book) return null;
  const recordId = String(book.sourceBookId || book.bookId || book.hash || '');
  return recordId ? { book, recordId, title: String(book.title ?? ''), author: String(book.author ?? '') } : null;
}

/** The header bar (Deep Analysis, podcasts) is offered for books the service knows by a derived or local id only. */
export function offersDeepAnalysis(book: Pick<ShelfBook, 'bookId'> | null | undefined): boolean {
  return !!book && (!book.bookId || String(book.bookId).includes('-'));
}

export function failureText(failure: AnswerFailure): string {
  if (failure.kind === 'dailyLimit') return 'Daily max request limit reached';
  if (failure.kind === 'message') return failure.text;
  return translate('common_server_error');
}

async function readMessages(recordId: string): Promise<ChatMessage[]> {
  const service = await getAppService();
  try {
    const record = await service.getChatRecord(recordId);
    return (record.content as unknown as ChatMessage[]).filter((m) => m && (m.role === 'user' || m.role === 'assistant'));
  } catch {
    // No record yet: an empty chat.
    return [];
  }
}

const uuid = () => crypto.randomUUID();

const sameAnswer = (a: ChatMessage, b: ChatMessage) => a === b || (a.role === 'assistant' && b.role === 'assistant' && !!a.sequenceId && a.sequenceId === b.sequenceId && !a.podcastLocalId && !b.podcastLocalId);

/** Stored messages read again keep what is only shown (an open source list). */
function keepDisplayState(stored: ChatMessage[], shown: readonly ChatMessage[]): ChatMessage[] {
  return stored.map((m) => {
    const before = shown.find((s) => sameAnswer(s, m));
    return before?.sourceIsExpanded ? { ...m, sourceIsExpanded: true } : m;
  });
}

let stream: ChatStream | null = null;
let generation = 0;
let deepRun: DeepAnalysisRun | null = null;
let suggestionsFetched = false;

export const useAssistantStore = create<AssistantState>((set, get) => {
  const current = (key: string | null, gen: number) => get().bookKey === key && generation === gen;

  async function reload(): Promise<void> {
    const { bookKey } = get();
    const ref = bookKey ? bookRef(bookKey) : null;
    if (!ref) return;
    const gen = generation;
    const messages = await readMessages(ref.recordId);
    if (current(bookKey, gen)) set({ messages: keepDisplayState(messages, get().messages) });
  }

  async function saveMessage(recordId: string, message: ChatMessage): Promise<void> {
    const service = await getAppService();
    await service.editChatRecord(recordId, message as never);
  }

  async function locateCitations(bookKey: string, recordId: string, message: ChatMessage): Promise<void> {
    const sources = Object.entries(message.sourceMap ?? {}).filter(([, entry]) => entry.index > 0 && !entry.cfi);
    let sourceMap = { ...message.sourceMap };
    for (const [id, entry] of sources) {
      const view = useReaderStore.getState().viewStates[bookKey]?.view;
      if (!view) return;
      const cfi = await getCfiByContent(view, entry.sources).catch(() => '');
      if (cfi) {
        sourceMap = { ...sourceMap, [id]: { ...entry, cfi } };
        const updated = { ...message, sourceMap };
        await saveMessage(recordId, updated).catch(() => {});
        // The shown message keeps its display state (an open source list).
        if (get().bookKey === bookKey) set({ messages: get().messages.map((m) => (sameAnswer(m, message) ? { ...m, sourceMap } : m)) });
      }
      await new Promise((resolve) => setTimeout(resolve, LOCATE_PAUSE_MS));
    }
  }

  async function refreshPodcastHistory(bookKey: string, gen: number, ref: BookRef): Promise<void> {
    const serviceId = String(ref.book.sourceBookId || ref.book.bookId || '');
    if (!serviceId || !get().messages.some((m) => m.podcastLocalId)) return;
    let items;
    try {
      items = await getPodcastHistory(serviceId, { size: PODCAST_HISTORY_SIZE });
    } catch {
      // The stored state stays; the monitor or the Creation Center brings it later.
      return;
    }
    if (!current(bookKey, gen)) return;
    const merged = mergePodcastHistory(get().messages, items);
    saveRecords(merged.records);
    if (merged.changed.length === 0) return;
    set({ messages: merged.messages });
    for (const message of merged.changed) await saveMessage(ref.recordId, message).catch(() => {});
  }

  function stopRagPoll(): void {
    deepRun?.cancel();
    deepRun = null;
  }

  function deepReady(): void {
    stopRagPoll();
    set({ deep: { status: 2, building: false, progress: 100, on: true } });
    setCache(RAG_CACHE, true);
    if (localStorage.getItem(RAG_TIP) !== '1') {
      localStorage.setItem(RAG_TIP, '1');
      void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'success', content: translate('ai_deep_read_ready') });
    }
  }

  function deepFailed(status: RagStatus = 3): void {
    stopRagPoll();
    set({ deep: { status, building: false, progress: 0, on: false } });
  }

  return {
    bookKey: null,
    messages: [],
    pending: null,
    dailyLimit: false,
    suggestions: [],
    prompt: drawPrompt(false),
    deep: { status: null, building: false, progress: 0, on: false },

    async open(bookKey) {
      if (get().bookKey !== bookKey) {
        stream?.stop();
        stream = null;
        stopRagPoll();
        generation++;
        suggestionsFetched = false;
        set({ bookKey, messages: [], pending: null, dailyLimit: false, suggestions: [], deep: { status: null, building: false, progress: 0, on: false } });
      }
      const gen = generation;
      const ref = bookRef(bookKey);
      if (!ref) return;
      const messages = await readMessages(ref.recordId);
      if (!current(bookKey, gen)) return;
      set({ messages });
      void refreshPodcastHistory(bookKey, gen, ref);
      if (offersDeepAnalysis(ref.book) && getCache(RAG_CACHE) === true && !get().deep.on && !get().deep.building) void get().setDeep(true);
    },

    async loadSuggestions() {
      const { bookKey } = get();
      const ref = bookKey ? bookRef(bookKey) : null;
      if (!ref || suggestionsFetched || get().suggestions.length > 0 || get().pending) return;
      suggestionsFetched = true;
      const gen = generation;
      const toc = (useBookDataStore.getState().booksData[bookKey!]?.bookDoc?.toc ?? []).map((item) => String(item.label ?? '').trim()).join(',');
      const questions = await getGuideQuestions({ bookId: ref.recordId, md5: String(ref.book.hash ?? ''), title: ref.title, author: ref.author, toc });
      if (current(bookKey, gen) && !get().pending) set({ suggestions: drawSuggestions(questions) });
    },

    close() {
      stopRagPoll();
      set({ dailyLimit: false });
      if (get().deep.building) set({ deep: { ...get().deep, building: false, progress: 0 } });
    },

    async send(text, options = {}) {
      const question = text.trim();
      const { bookKey, pending, deep } = get();
      // A failed answer stays shown until the next question.
      if (!question || !bookKey || (pending && !pending.failed)) return;
      const ref = bookRef(bookKey);
      if (!ref) return;
      const gen = generation;
      const rag = options.rag ?? (deep.on && deep.status === 2);
      const reference = options.kind === 'suggestion' ? null : (options.reference ?? null);
      // A typed question without a selection is asked from the page shown.
      const referenceExtends =
        options.kind === 'suggestion'
          ? null
          : reference
            ? (options.referenceExtends ?? null)
            : options.kind === 'typed'
              ? pageContext(useReaderStore.getState().viewStates[bookKey]?.view?.lastLocation?.range) || null
              : (options.referenceExtends ?? null);
      const user: ChatMessage = {
        role: 'user',
        localId: uuid(),
        content: question,
        sessionId: uuid(),
        sequenceId: uuid(),
        reference,
        referenceExtends,
        rag,
      };
      logger.info('click_reader_ask_ai_submit', {
        type: user.reference ? 'part' : 'general',
        sessionId: user.sessionId,
        sequenceId: user.sequenceId,
        question: user.reference ? `${question}:${user.reference}` : question,
      });
      const request: ChatRequest = {
        bookId: ref.recordId,
        mode: rag ? 'DEEP_SOURCE_INDEX' : 'NORMAL',
        title: ref.title,
        author: ref.author,
        question,
        sessionId: user.sessionId!,
        sequenceId: user.sequenceId!,
        reference: user.reference ?? null,
        referenceExtends: user.referenceExtends ?? null,
        history: buildChatHistory(get().messages, translate('ai_podcast_history_context')),
      };
      set({ suggestions: [], pending: { question: user, failed: null }, prompt: drawPrompt(rag) });
      const service = await getAppService();
      await service.addChatRecord(ref.recordId, [user as never]);
      if (current(bookKey, gen)) set({ messages: [...get().messages, user] });
      readerHooks().countAssistantQuestion(bookKey, user.sequenceId!);

      const shown = showStreamingAnswer(user.localId!, () => current(bookKey, gen) && get().pending?.question === user);
      const settle = (failed: string | null) => {
        stream = null;
        // A failed answer keeps what had arrived.
        shown.flush();
        if (!current(bookKey, gen)) return;
        set({ pending: failed ? { ...get().pending!, failed } : null });
      };
      stream = streamChat(request, {
        onUpdate: (answer) => shown.push(answer),
        onEnd: (answer) => {
          shown.flush();
          if (answer.failure) {
            if (answer.failure.kind === 'dailyLimit' && current(bookKey, gen)) set({ dailyLimit: true });
            settle(failureText(answer.failure));
            return;
          }
          const reply: ChatMessage = {
            rag,
            content: answer.text,
            sourceMap: answer.sourceMap,
            role: 'assistant',
            sessionId: answer.sessionId ?? user.sessionId,
            sequenceId: answer.sequenceId ?? user.sequenceId,
            vote: 0,
            reGenerateWithRag: false,
          };
          void (async () => {
            await service.addChatRecord(ref.recordId, [reply as never]);
            if (current(bookKey, gen) && get().pending?.question === user) {
              set({ messages: [...get().messages, reply], pending: null });
              clearStreamingAnswer();
            }
            stream = null;
            setTimeout(() => void reload(), RELOAD_DELAY_MS);
            await locateCitations(bookKey, ref.recordId, reply);
          })();
        },
        onTransportError: () => settle(translate('common_server_error')),
      });
    },

    stop() {
      if (!stream) return;
      stream.stop();
      stream = null;
      set({ pending: null });
      clearStreamingAnswer();
      logger.info('click_reader_ask_ai_cancel', {});
    },

    async vote(message, chosen) {
      const { bookKey } = get();
      const ref = bookKey ? bookRef(bookKey) : null;
      if (!ref || !message.sessionId || !message.sequenceId) return;
      const vote = nextVote(message.vote, chosen);
      await voteChatAnswer({ sessionId: message.sessionId, sequenceId: message.sequenceId, vote }).catch(() => {});
      const updated = { ...message, vote };
      await saveMessage(ref.recordId, updated).catch(() => {});
      set({ messages: get().messages.map((m) => (m === message ? updated : m)) });
    },

    async reanswer(message) {
      const { bookKey, messages } = get();
      const ref = bookKey ? bookRef(bookKey) : null;
      const question = messages.find((m) => m.role === 'user' && m.sessionId === message.sessionId && m.sequenceId === message.sequenceId);
      if (!ref || !question) return;
      const updated = { ...message, reGenerateWithRag: 1 };
      await saveMessage(ref.recordId, updated).catch(() => {});
      set({ messages: get().messages.map((m) => (m === message ? updated : m)) });
      await get().send(question.content, { reference: question.reference, referenceExtends: question.referenceExtends, rag: true });
    },

    toggleSourceList(message, expanded) {
      // The message may have been replaced since it was drawn (a reload, a located citation).
      const shown = get().messages.find((m) => sameAnswer(m, message)) ?? message;
      const next = { ...shown, sourceIsExpanded: expanded ?? !shown.sourceIsExpanded };
      set({ messages: get().messages.map((m) => (m === shown ? next : m)) });
    },

    async setDeep(on) {
      const { bookKey, deep } = get();
      const ref = bookKey ? bookRef(bookKey) : null;
      if (!ref || deep.building) return;
      if (!on) {
        stopRagPoll();
        set({ deep: { ...deep, on: false, building: false, progress: 0 } });
        setCache(RAG_CACHE, false);
        return;
      }
      if (deep.status === 2) {
        deepReady();
        return;
      }
      const run: DeepAnalysisRun = new DeepAnalysisRun(ref.book as DeepBook, deepAnalysisDeps(bookKey!), {
        progress: (progress) => deepRun === run && set({ deep: { ...get().deep, progress } }),
        status: (status) => deepRun === run && set({ deep: { ...get().deep, status } }),
      });
      deepRun = run;
      set({ deep: { ...deep, building: true, progress: 0 } });
      const outcome = await run.run();
      if (deepRun !== run) return;
      if (outcome.kind === 'ready') deepReady();
      else if (outcome.kind === 'failed') {
        if (outcome.error) logger.warn('assistant.deep_analysis_failed', { error: String((outcome.error as Error)?.message ?? outcome.error) });
        deepFailed(outcome.status);
      }
    },
  };
});
