// The assistant's messages of a book, one record per book id.
import { databaseName, GUEST_DATABASE, idbRequest, runLocalTransaction } from '@/core/db/index.ts';

export interface ChatMessage {
  role?: string;
  sequenceId?: unknown;
  sessionId?: unknown;
  [key: string]: unknown;
}

interface ChatRecord {
  bookId: string;
  content: ChatMessage[];
}

const sameMessage = (a: ChatMessage, b: ChatMessage) =>
  a.role === b.role && a.sequenceId === b.sequenceId && a.sessionId === b.sessionId;

function read(db: string, bookId: string): Promise<ChatRecord | undefined> {
  return runLocalTransaction(db, ['chatRecords'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('chatRecords').get(bookId) as IDBRequest<ChatRecord | undefined>),
  );
}

// Read and write in one transaction so two appends never lose one another.
function update(db: string, bookId: string, change: (content: ChatMessage[]) => ChatMessage[]): Promise<void> {
  return runLocalTransaction(db, ['chatRecords'], 'readwrite', async (tx) => {
    const store = tx.objectStore('chatRecords');
    const stored = (await idbRequest(store.get(bookId))) as ChatRecord | undefined;
    const content = Array.isArray(stored?.content) ? stored.content : [];
    await idbRequest(store.put({ bookId, content: change(content) }));
  });
}

export async function getChatRecord(db: string, bookId: string): Promise<ChatRecord> {
  const record = await read(db, bookId);
  if (!record) throw new Error(`Chat records not found: ${bookId}`);
  return record;
}

export function addChatRecord(db: string, bookId: string, messages: readonly ChatMessage[]): Promise<void> {
  return update(db, bookId, (content) => [...content, ...messages]);
}

export function editChatRecord(db: string, bookId: string, message: ChatMessage): Promise<void> {
  return update(db, bookId, (content) => content.map((m) => (sameMessage(m, message) ? { ...m, ...message } : m)));
}

/**
 * Replaces a whole entry with what `change` makes of the stored content, read
 * and written in one transaction; an empty result removes the entry.
 */
export function replaceChatRecord(db: string, bookId: string, change: (content: ChatMessage[]) => ChatMessage[]): Promise<void> {
  return runLocalTransaction(db, ['chatRecords'], 'readwrite', async (tx) => {
    const store = tx.objectStore('chatRecords');
    const stored = (await idbRequest(store.get(bookId))) as ChatRecord | undefined;
    const next = change(Array.isArray(stored?.content) ? stored.content : []);
    if (next.length === 0) {
      if (stored) await idbRequest(store.delete(bookId));
    } else await idbRequest(store.put({ bookId, content: next }));
  });
}

export function delChatRecord(db: string, bookId: string): Promise<void> {
  return runLocalTransaction(db, ['chatRecords'], 'readwrite', (tx) => idbRequest(tx.objectStore('chatRecords').delete(bookId)));
}

/** The identity of a message across databases, for the guest migration. */
export function chatMessageKey(message: ChatMessage): string {
  if (message.podcastLocalId) return `podcast:${String(message.podcastLocalId)}`;
  if (message.sessionId || message.sequenceId) {
    return `message:${String(message.role)}:${String(message.sessionId ?? '')}:${String(message.sequenceId ?? '')}`;
  }
  if (message.localId) return `local:${String(message.role)}:${String(message.localId)}`;
  return `content:${JSON.stringify(message)}`;
}

/**
 * Moves a guest's assistant messages into the account database: appended per
 * book unless already there, then removed from the guest's entry. Running it
 * again adds nothing twice.
 */
export async function migrateGuestChatRecords(accountDatabase: string): Promise<void> {
  const name = databaseName(accountDatabase);
  if (name === GUEST_DATABASE) return;
  const guest = await runLocalTransaction(GUEST_DATABASE, ['chatRecords'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('chatRecords').getAll() as IDBRequest<ChatRecord[]>),
  );
  for (const record of guest) {
    const moving = (Array.isArray(record.content) ? record.content : []).filter((m) => m && typeof m.role === 'string' && m.role);
    if (moving.length > 0) {
      await update(name, record.bookId, (content) => {
        const present = new Set(content.map(chatMessageKey));
        const added = moving.filter((m) => {
          const key = chatMessageKey(m);
          if (present.has(key)) return false;
          present.add(key);
          return true;
        });
        return [...content, ...added];
      });
    }
    const moved = new Set(moving);
    await runLocalTransaction(GUEST_DATABASE, ['chatRecords'], 'readwrite', async (tx) => {
      const store = tx.objectStore('chatRecords');
      const rest = (Array.isArray(record.content) ? record.content : []).filter((m) => !moved.has(m));
      if (rest.length) await idbRequest(store.put({ bookId: record.bookId, content: rest }));
      else await idbRequest(store.delete(record.bookId));
    });
  }
}
