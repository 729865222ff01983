// Uploads of the reading position for a signed-in account: one at a time, in
// order, never the same position twice in a row.
import type { ShelfBook } from '@/core/db';
import type { ReaderBookConfig } from '../types.ts';

export interface ProgressCommand {
  kind: 'progress';
  bookId: string;
  bookKey: string;
  fraction: number;
  location: string | null;
}

/** The command for a book's config, or null when there is nothing to send. */
export function progressCommandOf(book: ShelfBook | null | undefined, bookKey: string, config: ReaderBookConfig | null | undefined): ProgressCommand | null {
  const bookId = book?.bookId;
  const fraction = config?.fraction;
  if (!bookId || typeof fraction !== 'number' || !(fraction >= 0 && fraction <= 1)) return null;
  return { kind: 'progress', bookId, bookKey, fraction, location: config?.location ?? null };
}

export interface ProgressAnswer {
  positions?: Record<string, { lastReadAt?: number } | undefined>;
}

export interface ProgressSaverDeps {
  send(command: ProgressCommand): Promise<ProgressAnswer>;
  currentConfig(bookKey: string): ReaderBookConfig | null;
  setProgressUpdatedAt(bookKey: string, time: number): void;
  onFailure(error: unknown): void;
}

export interface ProgressSaver {
  save(command: ProgressCommand): Promise<void>;
  /** Resolves once every save asked for so far has ended. */
  idle(): Promise<void>;
}

export function createProgressSaver(deps: ProgressSaverDeps): ProgressSaver {
  let last: string | null = null;
  let chain: Promise<void> = Promise.resolve();

  const run = async (command: ProgressCommand, fingerprint: string) => {
    try {
      const answer = await deps.send(command);
      const config = deps.currentConfig(command.bookKey);
      const lastReadAt = answer.positions?.[command.bookKey]?.lastReadAt;
      if (config && config.fraction === command.fraction && (config.location ?? null) === command.location && typeof lastReadAt === 'number') {
        deps.setProgressUpdatedAt(command.bookKey, lastReadAt);
      }
    } catch (error) {
      if (last === fingerprint) last = null;
      deps.onFailure(error);
    }
  };

  return {
    save(command) {
      const fingerprint = JSON.stringify([command.bookId, command.bookKey, command.fraction, command.location]);
      if (fingerprint === last) return chain;
      last = fingerprint;
      chain = chain.then(() => run(command, fingerprint));
      return chain;
    },
    idle: () => chain,
  };
}
