// Opening the route's book: the view state, the PDF password asked for on
// the way, and the error the page shows when it fails.
import { create } from 'zustand';
import { PDF_PASSWORD_CANCELLED, clearPdfPassword, type PdfPasswordAsker } from '@/reader-engine/book';
import { CLOSED_PROMPT, PasswordPrompt, type PasswordPromptState } from '@/reader-engine/model';
import { readerHooks } from '../readerHooks.ts';
import type { ReaderEnv } from '../services/env.ts';
import { DOWNLOAD_FAILED } from '../services/openBook.ts';
import { ReaderSession } from '../services/session.ts';
import { startStats, stopStats } from '../services/readingStats.ts';
import { useBookDataStore } from './bookData.ts';
import { useReaderStore } from './reader.ts';

export type OpenError = 'download' | 'corrupted';

export interface OpeningState {
  bookKey: string;
  error: OpenError | null;
  cancelled: boolean;
  prompt: PasswordPromptState;
  open(env: ReaderEnv, key: string, reload: boolean): Promise<void>;
  /** The viewer could not show the first page. */
  failOpen(key: string): void;
  confirmPassword(password: string): void;
  cancelPassword(): void;
  /** The page is going away: a pending request gets no password, the remembered one is forgotten. */
  leave(key: string): void;
}

let prompt: PasswordPrompt | null = null;
let session: ReaderSession | null = null;
export const useOpeningStore = create<OpeningState>((set, get) => ({
  bookKey: '',
  error: null,
  cancelled: false,
  prompt: CLOSED_PROMPT,
  async open(env, key, reload) {
    set({ bookKey: key, error: null, cancelled: false, prompt: CLOSED_PROMPT });
    session?.close();
    stopStats();
    session = new ReaderSession({ env, bookKey: key });
    const reader = useReaderStore.getState();
    const state = reader.getViewState(key);
    const data = useBookDataStore.getState().getBookData(key);
    if (state && !state.error && data?.bookDoc && data.file && !reload) {
      startStats(env, key);
      return;
    }
    if (state) reader.clearViewState(key);
    prompt?.dispose();
    const own = new PasswordPrompt(key, (next) => {
      if (prompt === own) set({ prompt: next });
    });
    prompt = own;
    const asker: PdfPasswordAsker = (reason) =>
      new Promise<string>((resolve, reject) => own.ask((answer) => (answer instanceof Error ? reject(answer) : resolve(answer)), reason));
    try {
      await useReaderStore.getState().initViewState(env, key, key, true, reload || !data?.bookDoc, asker);
      if (get().bookKey === key && session) startStats(env, key);
    } catch (error) {
      if (get().bookKey !== key) return;
      const message = (error as Error)?.message;
      if (message === PDF_PASSWORD_CANCELLED) {
        set({ cancelled: true });
        return;
      }
      const book = useBookDataStore.getState().getBookData(key)?.book;
      if (book?.sourceBookId) void readerHooks().restoreSourceReadingState(book);
      set({ error: message === DOWNLOAD_FAILED ? 'download' : 'corrupted' });
    }
  },
  failOpen(key) {
    if (get().bookKey === key) set({ error: 'corrupted' });
  },
  confirmPassword: (password) => prompt?.confirm(password),
  cancelPassword: () => prompt?.cancel(),
  leave(key) {
    stopStats();
    session?.close();
    session = null;
    prompt?.dispose();
    prompt = null;
    clearPdfPassword(key);
    // an opening still on its way finds the page gone and reports nothing
    set({ bookKey: '', prompt: CLOSED_PROMPT, error: null, cancelled: false });
  },
}));
