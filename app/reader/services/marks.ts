// Highlights, notes and bookmarks of an open book: the actions of the
// selection popup, the note editor and the bookmark toggle, and drawing them.
import {
  bookType,
  getAllEntities,
  getCurrentDatabase,
  GUEST_DATABASE,
  isSampleBook,
  loadBookConfigRecord,
  subscribeLocalChanges,
  bookmarkSyncRecord,
  type BookNote,
  type ShelfBook,
} from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { combineNotes, createNote, deleteNote, editNote, saveBookmarkRecords, type Answer } from '@/core/localFirst';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { syncEngine } from '@/core/sync';
import type { AppSettings } from '@/core/appService';
import * as CFI from '@/reader-engine/epubcfi';
import { Overlayer } from '@/reader-engine/overlayer';
import type { View } from '@/reader-engine/view';
import { readerEnv } from '../env.ts';
import { readerHooks } from '../readerHooks.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import {
  HIGHLIGHT_MERGE_STATES,
  HIGHLIGHT_REFUSED_STATES,
  NOTE_PLAIN_STATES,
  NOTE_PREFILL_STATES,
  NOTE_REFUSED_STATES,
  RELATED,
  REMOVE_HIGHLIGHT_STATES,
  cfiRelation,
  highlightToRemove,
  liveNotes,
  mergeSelection,
  selectionState,
  type RangeTools,
} from './annotations.ts';
import { bookmarkListType, pageBookmarkText, removeBookmark, toggleBookmarkList, type PageInfo, type ToggleResult } from './bookmarks.ts';
import { MAX_ANNOTATION_TEXT } from './selectionPopup.ts';

export const HIGHLIGHT_COLOR = '#C9AA76';
export const NOTE_COLOR = '#007BFF';

export interface ReaderSelection {
  key: string;
  text: string;
  cfi: string;
  range: Range;
  index: number;
  /** The selection holds injected translation text. */
  translated?: boolean;
}

export interface NoteDraft {
  bookKey: string;
  id?: string;
  text: string;
  cfi: string;
  bookId?: string;
  type: 2;
  chapter: string;
  note?: string;
  oldNotes?: string[];
  targetLanguage?: string;
}

export interface NoteChange {
  bookKey: string;
  opt: 'add' | 'edit' | 'combine' | 'del';
  info: Partial<BookNote> & { oldNotes?: string[] };
}

const message = (msgType: 'error' | 'success' | 'warning', key: string) =>
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content: translate(key) });

export const isSignedIn = () => getCurrentDatabase() !== GUEST_DATABASE;

const noteBookId = (book: ShelfBook | null | undefined) => book?.sourceBookId || book?.bookId;

function notesOf(bookKey: string): BookNote[] {
  return useBookDataStore.getState().getConfig(bookKey)?.booknotes ?? [];
}

function chapterOf(bookKey: string): string {
  return useReaderStore.getState().getProgress(bookKey)?.sectionLabel ?? '';
}

function targetLanguageOf(bookKey: string): string | undefined {
  return readerHooks().wholeBookTranslation(bookKey)?.targetLanguage;
}

async function commit(bookKey: string, notes: readonly BookNote[]): Promise<void> {
  const books = useBookDataStore.getState();
  const next = books.updateBooknotes(bookKey, liveNotes(notes));
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (next && settings) await books.saveConfig(readerEnv, bookKey, next, settings).catch((e: unknown) => console.error('Saving the notes failed', e));
}

function countGuestHighlight(bookKey: string, noteId: string): void {
  const book = useBookDataStore.getState().getBookData(bookKey)?.book;
  if (book && !isSignedIn()) readerHooks().countGuestNote(book, noteId);
}

export function rangeTools(view: View, index: number): RangeTools {
  return {
    resolve(cfi) {
      try {
        const { index: at, anchor } = view.resolveCFI(cfi);
        const doc = view.renderer?.getContents().find((c) => c.index === at)?.doc;
        const found = doc && typeof anchor === 'function' ? anchor(doc) : null;
        return found instanceof (doc?.defaultView?.Range ?? Range) ? (found as Range) : null;
      } catch {
        return null;
      }
    },
    cfiOf(range) {
      // a mark over inserted translation text is drawn where that text stands
      const cfi = view.getCFI(index, range, { inTranslation: true });
      return CFI.isCFI(cfi) && CFI.isRange(CFI.parse(cfi)) ? cfi : null;
    },
    log: (m) => console.warn(m),
  };
}

// ----- drawing -----

function annotationOf(note: BookNote) {
  return { ...note, value: note.cfi ?? '' };
}

export function drawNote(view: View | null, note: BookNote, remove = false): void {
  if (!view || !note.cfi || note.type !== 'annotation') return;
  void view.addAnnotation(annotationOf(note) as never, remove).catch(() => {});
}

function hiddenByLanguage(bookKey: string, note: BookNote): boolean {
  const language = note.targetLanguage as string | undefined;
  if (!language) return false;
  const translation = readerHooks().wholeBookTranslation(bookKey);
  const target = translation?.targetLanguage;
  const source = translation?.sourceLanguage;
  if (source && target && source === target) return false;
  return language !== target;
}

// Which section a CFI names, kept per book: every section load asks it of
// every annotation of the book. The part before the first indirection names
// the section, so CFIs sharing it are resolved once.
const sectionsByBook = new WeakMap<object, Map<string, number>>();

function sectionOfNote(view: View, cfi: string): number | null {
  const book = view.book;
  if (!book) return null;
  let known = sectionsByBook.get(book);
  if (!known) sectionsByBook.set(book, (known = new Map()));
  const step = cfi.indexOf('!');
  const key = step > 0 ? cfi.slice(0, step) : cfi;
  let index = known.get(key);
  if (index === undefined) {
    try {
      index = view.resolveCFI(cfi).index;
    } catch {
      // a broken CFI says nothing of the others in its section
      return null;
    }
    known.set(key, index);
  }
  return index;
}

const drawnLanguages = new Map<string, string>();

function languagesKey(bookKey: string): string {
  const translation = readerHooks().wholeBookTranslation(bookKey);
  return `${translation?.sourceLanguage ?? ''}>${translation?.targetLanguage ?? ''}`;
}

/**
 * Draws the live annotations of a shown section. The overlay spans the whole
 * section, so this runs once per section load and page turns inside it draw
 * nothing.
 */
export function drawSection(bookKey: string, view: View, index: number): void {
  drawnLanguages.set(bookKey, languagesKey(bookKey));
  for (const note of notesOf(bookKey)) {
    if (note.type !== 'annotation' || note.deletedAt || !note.cfi) continue;
    if (sectionOfNote(view, note.cfi) !== index) continue;
    drawNote(view, note, hiddenByLanguage(bookKey, note));
  }
}

/** Draws the annotations of every shown section that has an overlay. */
export function drawShown(bookKey: string, view: View): void {
  for (const { index, overlayer } of view.renderer?.getContents() ?? []) if (overlayer) drawSection(bookKey, view, index);
}

/** A page turn: the ribbon follows the page; the drawings only when the translation languages changed meanwhile. */
export function onPageTurn(bookKey: string, view: View): void {
  if (drawnLanguages.has(bookKey) && drawnLanguages.get(bookKey) !== languagesKey(bookKey)) drawShown(bookKey, view);
  refreshRibbon(bookKey);
}

/** The view's drawing of one annotation: its style and colour, dashed with a badge when it has a note. */
export function onDrawAnnotation(e: Event): void {
  const { draw, annotation, doc, range } = (e as CustomEvent).detail as {
    draw(f: typeof Overlayer.underline, o: Record<string, unknown>): void;
    annotation: BookNote;
    doc: Document;
    range: Range;
  };
  const hasNote = !!annotation.note;
  const color = (annotation.color as string | undefined) || (hasNote ? NOTE_COLOR : HIGHLIGHT_COLOR);
  const style = annotation.style || 'underline';
  if (style === 'highlight') return draw(Overlayer.highlight, { color });
  const writingMode = doc.defaultView?.getComputedStyle(doc.documentElement).writingMode;
  const func = style === 'squiggly' ? Overlayer.squiggly : Overlayer.underline;
  draw(func, { color, writingMode, dashed: hasNote, tailBadge: hasNote && !range.collapsed });
}

// ----- highlights -----

async function answered<T>(call: Promise<Answer<T>>): Promise<T | null> {
  try {
    const answer = await call;
    if (answer.code === 0) return answer.data as T;
  } catch (error) {
    console.error('A note call failed', error);
  }
  message('error', 'common_error');
  return null;
}

export async function highlightSelection(view: View, selection: ReaderSelection): Promise<void> {
  const { key } = selection;
  const notes = notesOf(key);
  const book = useBookDataStore.getState().getBookData(key)?.book;
  const state = selectionState(selection, notes);
  const signedIn = isSignedIn();
  const now = Date.now();
  if (HIGHLIGHT_REFUSED_STATES.has(state)) return message('warning', 'reader_note_cant_highlight');
  if (REMOVE_HIGHLIGHT_STATES.has(state)) {
    const target = highlightToRemove(selection.cfi, notes, state);
    if (!target) return;
    if (signedIn && !(await answered(deleteNote(target.id)))) return;
    drawNote(view, target, true);
    return commit(key, notes.map((n) => (n === target ? { ...n, deletedAt: now } : n)));
  }
  let cfi = selection.cfi;
  let text = selection.text;
  let merged: BookNote[] = [];
  if (HIGHLIGHT_MERGE_STATES.has(state)) {
    const related = notes.filter((n) => n.type === 'annotation' && !n.deletedAt && RELATED.has(cfiRelation(selection.cfi, n.cfi)));
    ({ cfi, text, merged } = mergeSelection(selection, related, rangeTools(view, selection.index)));
    if (text.length >= MAX_ANNOTATION_TEXT) return message('error', 'reader_note_text_too_long');
  }
  const chapter = chapterOf(key);
  let id: string = crypto.randomUUID();
  if (signedIn) {
    const input = { bookId: noteBookId(book), cfi, text, type: 1, chapter };
    const data = await answered(merged.length > 0 ? combineNotes({ ...input, oldNotes: merged.map((n) => n.id) }) : createNote(input));
    if (!data) return;
    id = data.noteId;
  }
  const created: BookNote = {
    id,
    type: 'annotation',
    cfi,
    style: 'underline',
    color: HIGHLIGHT_COLOR,
    text,
    note: null as never,
    chapter,
    createdAt: now,
    updatedAt: now,
    ...(selection.translated ? { targetLanguage: targetLanguageOf(key) } : {}),
  };
  for (const old of merged) drawNote(view, old, true);
  const gone = new Set(merged.map((n) => n.id));
  drawNote(view, created);
  if (merged.length === 0) countGuestHighlight(key, created.id);
  return commit(key, [...notes.filter((n) => !gone.has(n.id)), created]);
}

/** The note editor's draft for a selection, or null after telling why there is none. */
export function noteDraftFor(view: View, selection: ReaderSelection): NoteDraft | null {
  const { key } = selection;
  const notes = notesOf(key);
  const book = useBookDataStore.getState().getBookData(key)?.book;
  const state = selectionState(selection, notes);
  if (NOTE_REFUSED_STATES.has(state)) {
    message('warning', 'reader_note_cant_merge');
    return null;
  }
  const base: NoteDraft = {
    bookKey: key,
    text: selection.text,
    cfi: selection.cfi,
    bookId: noteBookId(book),
    type: 2,
    chapter: chapterOf(key),
    ...(selection.translated ? { targetLanguage: targetLanguageOf(key) } : {}),
  };
  if (NOTE_PLAIN_STATES.has(state)) return base;
  const related = notes.filter((n) => n.type === 'annotation' && !n.deletedAt && RELATED.has(cfiRelation(selection.cfi, n.cfi)));
  const { cfi, text, merged } = mergeSelection(selection, related, rangeTools(view, selection.index));
  const draft: NoteDraft = { ...base, cfi, text, oldNotes: merged.map((n) => n.id) };
  if (NOTE_PREFILL_STATES.has(state)) {
    const withNote = merged.find((n) => !!n.note);
    if (withNote) {
      draft.id = withNote.id;
      draft.note = withNote.note;
    }
  }
  return draft;
}

export function draftOfNote(bookKey: string, note: BookNote): NoteDraft {
  return { bookKey, id: note.id, text: note.text ?? '', cfi: note.cfi ?? '', bookId: note.bookId, type: 2, chapter: note.chapter ?? '', note: note.note };
}

/** Saves the editor's note; false when it stays open. */
export async function saveNoteDraft(draft: NoteDraft, note: string): Promise<boolean> {
  if (draft.text.length >= MAX_ANNOTATION_TEXT) {
    message('error', 'reader_note_text_too_long');
    return false;
  }
  const opt: NoteChange['opt'] = draft.id ? 'edit' : draft.oldNotes?.length ? 'combine' : 'add';
  let id = draft.id;
  if (isSignedIn()) {
    const input = { bookId: draft.bookId, cfi: draft.cfi, text: draft.text, chapter: draft.chapter, note, type: 2 };
    if (opt === 'edit') {
      if (!(await answered(editNote({ ...input, id: draft.id! })))) return false;
    } else {
      const data = await answered(opt === 'combine' ? combineNotes({ ...input, oldNotes: draft.oldNotes }) : createNote(input));
      if (!data) return false;
      id = data.noteId;
    }
  }
  await appEventBus.dispatch(AppEvents.updateNote, {
    bookKey: draft.bookKey,
    opt,
    info: { id, cfi: draft.cfi, text: draft.text, note, chapter: draft.chapter, oldNotes: draft.oldNotes, targetLanguage: draft.targetLanguage },
  });
  return true;
}

export async function deleteNoteDraft(draft: NoteDraft): Promise<boolean> {
  if (!draft.id) return false;
  if (isSignedIn() && !(await answered(deleteNote(draft.id)))) return false;
  await appEventBus.dispatch(AppEvents.updateNote, { bookKey: draft.bookKey, opt: 'del', info: { id: draft.id } });
  return true;
}

/** Applies a reported note change to the list, the drawing and the saved config. */
export async function applyNoteChange(change: NoteChange): Promise<void> {
  const { bookKey, opt, info } = change;
  const view = useReaderStore.getState().getView(bookKey);
  const notes = notesOf(bookKey);
  const now = Date.now();
  if (opt === 'del') {
    const gone = notes.find((n) => n.id === info.id);
    if (gone) drawNote(view, gone, true);
    return commit(bookKey, notes.filter((n) => n.id !== info.id));
  }
  const record: BookNote = {
    id: info.id ?? crypto.randomUUID(),
    type: 'annotation',
    cfi: info.cfi,
    style: 'underline',
    color: info.note ? NOTE_COLOR : HIGHLIGHT_COLOR,
    text: info.text,
    note: (info.note || null) as never,
    createdAt: now,
    updatedAt: now,
    chapter: info.chapter,
    ...(info.targetLanguage ? { targetLanguage: info.targetLanguage } : {}),
  };
  let next: BookNote[];
  if (opt === 'edit') {
    const old = notes.find((n) => n.id === record.id);
    const edited = old ? { ...old, note: record.note, color: record.color, text: record.text, cfi: record.cfi, updatedAt: now } : record;
    if (old) drawNote(view, old, true);
    next = old ? notes.map((n) => (n === old ? edited : n)) : [...notes, edited];
    drawNote(view, edited);
  } else {
    const gone = new Set(opt === 'combine' ? (info.oldNotes ?? []) : []);
    for (const n of notes) if (gone.has(n.id)) drawNote(view, n, true);
    next = [...notes.filter((n) => !gone.has(n.id)), record];
    drawNote(view, record);
    if (opt === 'add') countGuestHighlight(bookKey, record.id);
  }
  view?.deselect();
  return commit(bookKey, next);
}

// ----- bookmarks -----

function sectionIndex(view: View, cfi: string): number | undefined {
  try {
    return view.resolveCFI(cfi).index;
  } catch {
    return undefined;
  }
}

export function pageInfo(bookKey: string): PageInfo | null {
  const view = useReaderStore.getState().getView(bookKey);
  const state = useReaderStore.getState().getViewState(bookKey);
  const location = view?.lastLocation;
  if (!view || !location) return null;
  let startCfi: string | undefined;
  let endCfi: string | undefined;
  try {
    startCfi = CFI.collapse(location.cfi);
    endCfi = CFI.collapse(location.cfi, true);
  } catch {
    /* no range: matched by its path only */
  }
  const section = state?.progress?.section;
  return {
    pageNumber: view.book?.isPDF && section ? section.current + 1 : undefined,
    cfi: location.cfi,
    startCfi,
    endCfi,
    text: location.range?.toString() ?? '',
    chapterLabel: state?.progress?.sectionLabel,
    chapterIndex: sectionIndex(view, location.cfi),
  };
}

export function refreshRibbon(bookKey: string): void {
  const data = useBookDataStore.getState().getBookData(bookKey);
  const page = pageInfo(bookKey);
  if (!data?.book || !page) return;
  const type = bookmarkListType(data.book);
  const result = toggleBookmarkList(notesOf(bookKey), page, type, () => ({ id: '', type: 'bookmark' }), 0, data.book.txtChapterMap as never);
  // a toggle that would add means the page has none
  useReaderStore.getState().setBookmarkRibbonVisibility(bookKey, !result.bookmarked);
}

async function deletedBookmarks(book: ShelfBook): Promise<BookNote[]> {
  const marks = await getAllEntities<BookNote>(getCurrentDatabase(), 'marks').catch(() => []);
  const id = noteBookId(book);
  return marks
    .filter((m) => m.deleted && m.value.type === 'bookmark' && (m.value.bookKey === book.hash || (id && m.value.bookId === id)))
    .map((m) => ({ ...m.value, deletedAt: m.value.deletedAt || 1 }));
}

// The offsets are positions in the text file: a converted book's shown file is its EPUB.
async function textBookFile(book: ShelfBook, shown: unknown): Promise<Blob | null> {
  if (book.format?.toLowerCase() === 'txt') return shown instanceof Blob ? shown : null;
  const service = await readerEnv.getAppService();
  return service.readOriginalText(book).catch(() => null);
}

async function newBookmark(bookKey: string, page: PageInfo): Promise<BookNote> {
  const data = useBookDataStore.getState().getBookData(bookKey)!;
  const book = data.book!;
  const type = bookmarkListType(book);
  const view = useReaderStore.getState().getView(bookKey);
  const now = Date.now();
  let text = pageBookmarkText(view?.lastLocation?.range);
  if (!text && type === 'pdf') text = String(page.pageNumber ?? '');
  let cfiPath = page.cfi ?? '';
  const spine = /^epubcfi\((\/6\/\d+!)/.exec(cfiPath);
  cfiPath = spine ? spine[1]! : cfiPath.replace(/^epubcfi\(/, '').replace(/\)$/, '');
  const bookmark: BookNote = {
    id: crypto.randomUUID(),
    type: 'bookmark',
    bookType: type,
    cfi: page.cfi,
    text,
    contentBefore: '',
    contentAfter: '',
    note: '',
    createdAt: now,
    updatedAt: now,
    chapter: page.chapterLabel ?? '',
    page: (type === 'pdf' && typeof page.pageNumber === 'number' ? page.pageNumber - 1 : null) as never,
    chapterCFIPath: cfiPath,
    charIndex: null as never,
    length: null as never,
    deletedAt: null,
  };
  const source = type === 'txt' && text ? await textBookFile(book, data.file) : null;
  if (source) {
    try {
      const { txtBookmarkPosition } = await import('./txtBookmark.ts');
      const bytes = new Uint8Array(await source.arrayBuffer());
      const language = String((data.bookDoc?.metadata as { language?: unknown } | undefined)?.language ?? '');
      const found = txtBookmarkPosition(bytes, text, page.chapterIndex ?? 0, book.txtChapterMap as never, language);
      if (found) {
        bookmark.charIndex = found.charIndex;
        bookmark.length = found.length;
        if (found.built) {
          // kept in the shelf book: the config save that follows writes the shelf
          useBookDataStore.getState().updateBookData(bookKey, { txtChapterMap: found.map });
          const library = useLibraryStore.getState();
          library.setLibrary(library.library.map((b) => (b.hash === book.hash ? { ...b, txtChapterMap: found.map } : b)));
        }
      }
    } catch (error) {
      console.warn('The bookmark offset could not be found', error);
    }
  }
  return bookmark;
}

async function storeBookmarks(bookKey: string, result: ToggleResult): Promise<void> {
  const book = useBookDataStore.getState().getBookData(bookKey)?.book;
  if (!book) return;
  useReaderStore.getState().setBookmarkRibbonVisibility(bookKey, result.bookmarked);
  await commit(bookKey, result.notes);
  // every removed bookmark gets its own DELETE record
  if (isSignedIn() && result.records.length > 0) {
    await saveBookmarkRecords(result.records.map((r) => ({ ...bookmarkSyncRecord(book, r.bookmark, r.operation) })));
  }
}

export async function toggleBookmark(bookKey: string): Promise<void> {
  const data = useBookDataStore.getState().getBookData(bookKey);
  const page = pageInfo(bookKey);
  if (!data?.book || !page) return;
  const type = bookmarkListType(data.book);
  const notes = notesOf(bookKey);
  const map = data.book.txtChapterMap as never;
  const probe = toggleBookmarkList(notes, page, type, () => ({ id: '', type: 'bookmark' }), 0, map);
  if (!probe.bookmarked) return storeBookmarks(bookKey, toggleBookmarkList(notes, page, type, () => ({ id: '', type: 'bookmark' }), Date.now(), map));
  const fresh = await newBookmark(bookKey, page);
  const known = new Set(notes.map((n) => n.id));
  const withDeleted = [...notes, ...(await deletedBookmarks(data.book)).filter((n) => !known.has(n.id))];
  const result = toggleBookmarkList(withDeleted, page, type, () => fresh, Date.now(), map);
  return storeBookmarks(bookKey, { ...result, notes: result.notes.filter((n) => !n.deletedAt) });
}

export async function removeListedBookmark(bookKey: string, id: string): Promise<void> {
  const result = removeBookmark(notesOf(bookKey), id, Date.now());
  await storeBookmarks(bookKey, { ...result, bookmarked: useReaderStore.getState().getViewState(bookKey)?.ribbonVisible ?? false });
  refreshRibbon(bookKey);
}

// ----- loading -----

/** Keeps the open book's notes as the profile database has them; signed in, the sync engine pulls them meanwhile. */
export function watchBooknotes(bookKey: string): () => void {
  const reload = async () => {
    const data = useBookDataStore.getState().getBookData(bookKey);
    if (!data?.book || !data.config) return;
    const name = getCurrentDatabase();
    const stored = await loadBookConfigRecord(name, data.book).catch(() => null);
    if (!stored || getCurrentDatabase() !== name) return;
    const current = useBookDataStore.getState().getConfig(bookKey);
    if (!current) return;
    const notes = (stored.booknotes ?? []) as BookNote[];
    if (JSON.stringify(notes) === JSON.stringify(current.booknotes ?? [])) return;
    const view = useReaderStore.getState().getView(bookKey);
    for (const old of current.booknotes ?? []) drawNote(view, old, true);
    useBookDataStore.getState().setConfig(bookKey, { ...current, booknotes: notes });
    if (view) drawShown(bookKey, view);
    refreshRibbon(bookKey);
  };
  const unsubscribe = subscribeLocalChanges((name, changes) => {
    if (name === getCurrentDatabase() && (!changes || changes.marks?.length)) void reload();
  });
  const book = useBookDataStore.getState().getBookData(bookKey)?.book;
  const closeBook = book?.bookId && isSignedIn() && !isSampleBook(book) ? syncEngine.openBook(noteBookId(book)!, bookType(book)) : () => {};
  return () => {
    unsubscribe();
    closeBook();
    drawnLanguages.delete(bookKey);
  };
}
