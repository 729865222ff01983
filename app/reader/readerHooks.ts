// What other features plug into the reader: named hooks and slots, each with
// a default that leaves the reader working without the feature.
import type { ComponentType } from 'react';
import { appEventBus, AppEvents } from '@/core/events';
import type { BookNote, ShelfBook } from '@/core/db';
import type { View } from '@/reader-engine/view';
import type { BookData } from './types.ts';

export interface ReaderHooks {
  /** Adds or removes the bookmark of the page shown. */
  toggleBookmark(bookKey: string): void | Promise<void>;
  /** Removes one bookmark of the side-panel list. */
  removeBookmark(bookKey: string, id: string): void | Promise<void>;
  /** Opens the note editor, for a new note or an existing one. */
  openNoteEditor(bookKey: string, note?: BookNote): void;
  /** Deletes a highlight or note (signed in: through the service's note call first). */
  deleteNote(bookKey: string, note: BookNote): void | Promise<void>;
  /** The shelf book as the service now has it (null: unchanged). */
  refreshShelfBook(book: ShelfBook): Promise<ShelfBook | null>;
  /** The More menu's Share: opens the share flow for the book (its host is the `moreMenuShare` slot). */
  shareBook(bookKey: string): void;
  /** Whether deleting the book must first be refused or confirmed as shared. */
  isSharedBook(book: ShelfBook): Promise<boolean>;
  /** The book's language from its sections and metadata; null when unknown. */
  identifyBookLanguage(data: BookData): Promise<string | null>;
  installTranslationHooks(view: View, bookKey: string): void;
  /** Puts back the reading state of the book a derived book came from. */
  restoreSourceReadingState(book: ShelfBook): void | Promise<void>;
  /** A content load that opens a citation instead; true when it took the load. */
  openCitation(view: View, bookKey: string, params: URLSearchParams): boolean;
  /** Clears the read-aloud highlights of a view (a page-mode change moves every page). */
  clearSpeechHighlights(view: View, bookKey: string): void;
  /** The assistant was asked a question about the book (`messageId`: the message's sequence id). */
  countAssistantQuestion(bookKey: string, messageId: string): void;
  /** Selection popup: reads aloud from the selection. */
  listenSelection(bookKey: string, range: Range): void;
  /** Selection popup: whether Translate is offered for the selected text. */
  showTranslateButton(bookKey: string, text: string): boolean;
  translateSelection(bookKey: string, text: string, range: Range): void;
  /** Whether a range holds injected translation text. */
  selectionHasTranslation(range: Range): boolean;
  /** Closes an open word-translation popup; `off` also stops it opening with later selections. */
  closeWordTranslation(bookKey: string, off?: boolean): void;
  /** Selection popup: reports an audio problem with the selected text. */
  reportTtsIssue(bookKey: string, text: string, range: Range): void;
  /** Asks the assistant about a selection with its context. */
  askAIBySelection(detail: { bookKey: string; range: Range; referenceExtends: string }): void;
  /** Highlights the sentence under the pointer while read-aloud plays. */
  attachSentenceHover(doc: Document, bookKey: string): void;
  /** The book's whole-book translation languages; null when it has none. */
  wholeBookTranslation(bookKey: string): { sourceLanguage?: string; targetLanguage?: string } | null;
  /** A guest's new highlight or note (`noteId`), for the reading statistics. */
  countGuestNote(book: ShelfBook, noteId: string): void;
}

export interface SlotProps {
  bookKey: string;
}

export type ReaderSlotName = 'headerRetypeset' | 'headerTranslate' | 'headerAssistant' | 'moreMenuTranslate' | 'moreMenuShare' | 'aiDrawer' | 'selectionTranslation';

const defaults: ReaderHooks = {
  toggleBookmark: () => {},
  removeBookmark: () => {},
  openNoteEditor: () => {},
  deleteNote: (bookKey, note) => appEventBus.dispatch(AppEvents.updateNote, { bookKey, opt: 'del', info: note }),
  refreshShelfBook: async () => null,
  shareBook: () => {},
  isSharedBook: async () => false,
  identifyBookLanguage: async () => null,
  installTranslationHooks: () => {},
  restoreSourceReadingState: () => {},
  openCitation: () => false,
  clearSpeechHighlights: () => {},
  countAssistantQuestion: () => {},
  listenSelection: () => {},
  showTranslateButton: () => false,
  translateSelection: () => {},
  selectionHasTranslation: () => false,
  closeWordTranslation: () => {},
  reportTtsIssue: () => {},
  askAIBySelection: () => {},
  attachSentenceHover: () => {},
  wholeBookTranslation: () => null,
  countGuestNote: () => {},
};

let hooks: ReaderHooks = { ...defaults };
let slots: Partial<Record<ReaderSlotName, ComponentType<SlotProps>>> = {};

export function readerHooks(): ReaderHooks {
  return hooks;
}

/** Installs some hooks; the returned function puts the previous ones back. */
export function installReaderHooks(partial: Partial<ReaderHooks>): () => void {
  const previous = hooks;
  hooks = { ...hooks, ...partial };
  return () => {
    hooks = previous;
  };
}

/** Whether something installed this hook, rather than its do-nothing default. */
export function readerHookInstalled(name: keyof ReaderHooks): boolean {
  return hooks[name] !== defaults[name];
}

export function readerSlot(name: ReaderSlotName): ComponentType<SlotProps> | null {
  return slots[name] ?? null;
}

export function installReaderSlot(name: ReaderSlotName, component: ComponentType<SlotProps>): () => void {
  slots = { ...slots, [name]: component };
  return () => {
    const { [name]: _, ...rest } = slots;
    slots = rest;
  };
}

export function resetReaderHooksForTests(): void {
  hooks = { ...defaults };
  slots = {};
}
