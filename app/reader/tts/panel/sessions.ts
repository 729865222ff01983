// The open panels' sessions by book key, for the reader hooks.
import type { ReadAloudSession } from './session.ts';

const sessions = new Map<string, ReadAloudSession>();

export function registerSession(bookKey: string, session: ReadAloudSession): () => void {
  sessions.set(bookKey, session);
  return () => {
    if (sessions.get(bookKey) === session) sessions.delete(bookKey);
  };
}

export function sessionOf(bookKey: string): ReadAloudSession | null {
  return sessions.get(bookKey) ?? null;
}
