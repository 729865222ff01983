// One open book and its view, as every part of the reader reads them.
import type { BookContentFile } from '@/core/appService';
import type { BookNote, ShelfBook } from '@/core/db';
import type { BookConfig } from '@/core/books';
import type { Book, TocItem } from '@/reader-engine/book';
import type { View } from '@/reader-engine/view';
import type { ViewSettings } from './services/viewSettings.ts';

export interface ReaderBookConfig extends BookConfig {
  progress?: [number, number];
  location?: string;
  fraction?: number;
  progressUpdatedAt?: number;
  viewSettings?: ViewSettings;
  pdfViewSettings?: ViewSettings;
  searchConfig?: Record<string, unknown>;
  booknotes?: BookNote[];
}

export interface BookData {
  id: string;
  book: ShelfBook | null;
  file: BookContentFile | null;
  config: ReaderBookConfig | null;
  bookDoc: Book | null;
}

export interface PageCounter {
  current: number;
  total: number;
  next?: number;
}

export interface BookProgress {
  location: string;
  sectionHref: string;
  sectionLabel: string;
  sectionId: number | undefined;
  section: PageCounter | undefined;
  pageinfo: PageCounter | undefined;
  range: Range | null;
}

export interface ReaderViewState {
  key: string;
  view: View | null;
  isPrimary: boolean;
  loading: boolean;
  error: string | null;
  progress: BookProgress | null;
  ribbonVisible: boolean;
  viewSettings: ViewSettings | null;
}

export type { TocItem };
