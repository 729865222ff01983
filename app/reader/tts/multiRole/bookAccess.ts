// What multi-role reading reads and writes of an open book, on the reader's stores.
import type { AppSettings } from '@/core/appService';
import type { LibraryBook, ShelfBook } from '@/core/db';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { getCache } from '@/core/theme';
import { setMultiRoleBookSource, useMultiRoleConfigStore, type MultiRoleStatus, type VoicePlans } from '@/tts/multiRole';
import { readerEnv } from '../../env.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useReaderStore } from '../../store/reader.ts';
import { useTTSStore } from '../../store/tts.ts';
import { useMultiRolePlanStore } from './planStore.ts';

export type MultiRoleBook = LibraryBook & { contentResourceId?: string; sourceBookId?: string };

export interface MultiRoleBookConfig {
  multiRoleStatus?: MultiRoleStatus;
  multiRoleVoicePlans?: VoicePlans;
  ttsLocation?: { location?: string; mark?: string | number };
  location?: string;
}

export function bookOf(bookKey: string): MultiRoleBook | null {
  return (useBookDataStore.getState().getBookData(bookKey)?.book as MultiRoleBook | null) ?? null;
}

export function configOf(bookKey: string): MultiRoleBookConfig | null {
  return (useBookDataStore.getState().getConfig(bookKey) as MultiRoleBookConfig | null) ?? null;
}

/** Writes fields into the book config; saved when the profile's settings are loaded. */
export async function patchConfig(bookKey: string, fields: MultiRoleBookConfig): Promise<void> {
  const books = useBookDataStore.getState();
  const config = books.getConfig(bookKey);
  if (!config) return;
  const next = { ...config, ...fields, updatedAt: Date.now() };
  books.setConfig(bookKey, next);
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (settings) await books.saveConfig(readerEnv, bookKey, next, settings);
}

export function setContentResourceId(bookKey: string, contentResourceId: string): void {
  const book = bookOf(bookKey);
  if (!book || book.contentResourceId === contentResourceId) return;
  useBookDataStore.getState().updateBookData(bookKey, { contentResourceId } as Partial<LibraryBook>);
  const library = useLibraryStore.getState();
  library.setLibrary(library.library.map((b) => (b.hash === book.hash ? ({ ...b, contentResourceId } as ShelfBook) : b)));
}

/** The book language as a locale tag ("zh-CN" when unknown). */
export function bookLocaleOf(bookKey: string): string {
  return useTTSStore.getState().bookLangs[bookKey] || 'zh-CN';
}

/** Primary subtag of the book language ("zh" when unknown). */
export function bookLangOf(bookKey: string): string {
  return (useTTSStore.getState().bookLangs[bookKey] ?? '').toLowerCase().split(/[-_]/)[0] || 'zh';
}

export function contentResourceIdOf(bookKey: string): string {
  return bookOf(bookKey)?.contentResourceId || configOf(bookKey)?.multiRoleStatus?.contentResourceId || useMultiRoleConfigStore.getState().status?.contentResourceId || '';
}

/** Read-aloud progress when reading is on, else the stored read-aloud position, else the reading position. */
export function enablePosition(bookKey: string): string {
  const reading = useMultiRoleConfigStore.getState().readingEnabled;
  const progress = reading ? getCache<{ cfi?: string }>(`tts_progress_${bookKey}`)?.cfi : undefined;
  const config = configOf(bookKey);
  // The config keeps a position only once the reader has moved; a book still at its opening page reads where the view shows.
  const shown = useReaderStore.getState().viewStates[bookKey]?.progress?.location;
  return progress || config?.ttsLocation?.location || config?.location || shown || '';
}

export function savedMark(bookKey: string): number {
  const mark = Number.parseInt(String(configOf(bookKey)?.ttsLocation?.mark ?? ''), 10);
  return Number.isFinite(mark) && mark > 0 ? mark : 0;
}

let installed = false;

/** Lets the per-batch SSML transform read the open book's resource, plan and language. */
export function installMultiRoleBookSource(): void {
  if (installed) return;
  installed = true;
  setMultiRoleBookSource((bookKey) => {
    const selection = useMultiRolePlanStore.getState().selections[bookKey] ?? useMultiRoleConfigStore.getState().pendingSelections[bookKey] ?? null;
    const stored = configOf(bookKey)?.multiRoleVoicePlans?.selected;
    const plan = selection
      ? { planType: selection.planType, planId: selection.planId }
      : stored?.selectedId && stored.selectedType !== 'NONE'
        ? { planType: String(stored.selectedType), planId: stored.selectedId }
        : null;
    return { contentResourceId: contentResourceIdOf(bookKey), plan, lang: bookLangOf(bookKey), emotionEnhance: useTTSStore.getState().emotionEnhanceEnabled };
  });
}
