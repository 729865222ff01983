// What the stores need of the local book service; the service itself is
// built elsewhere and handed in through the environment.
import type { ShelfBook } from '@/core/db';

export type Settings = Record<string, unknown>;

export interface LocalBookService {
  /** The profile database the service works on; null for the guest's. */
  readonly databaseName: string | null;
  saveLibraryBooks(books: ShelfBook[]): Promise<void>;
  /** Converted books take the covers of the books they came from. */
  alignConvertedDerivedBookCovers(books: ShelfBook[]): ShelfBook[] | Promise<ShelfBook[]>;
  saveSettings(settings: Settings): Promise<void>;
}

export interface LocalBookServiceEnv {
  getAppService(): Promise<LocalBookService>;
}
