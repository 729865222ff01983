// The word and sentence translation popup of the reader.
import { create } from 'zustand';
import type { WordTranslation, WordTranslationRequest } from './wordService.ts';

export type WordPopupStatus = 'loading' | 'ready' | 'error';

export interface WordPopupState {
  bookKey: string | null;
  request: WordTranslationRequest | null;
  status: WordPopupStatus;
  answer: WordTranslation | null;
  /** Locale key of the failure shown. */
  error: string | null;
  requestId: number;
  open(bookKey: string, request: WordTranslationRequest): number;
  resolve(requestId: number, answer: WordTranslation): void;
  fail(requestId: number, error: string): void;
  close(bookKey?: string): void;
}

export const useWordPopupStore = create<WordPopupState>((set, get) => ({
  bookKey: null,
  request: null,
  status: 'loading',
  answer: null,
  error: null,
  requestId: 0,
  open(bookKey, request) {
    const requestId = get().requestId + 1;
    set({ bookKey, request, status: 'loading', answer: null, error: null, requestId });
    return requestId;
  },
  resolve(requestId, answer) {
    if (get().requestId === requestId && get().bookKey) set({ status: 'ready', answer });
  },
  fail(requestId, error) {
    if (get().requestId === requestId && get().bookKey) set({ status: 'error', error });
  },
  close(bookKey) {
    if (bookKey && get().bookKey !== bookKey) return;
    set({ bookKey: null, request: null, answer: null, error: null, requestId: get().requestId + 1 });
  },
}));
