// The assistant's messages of a book, one record per book id.
import { idbRequest, runLocalTransaction } from '@/core/db/index.ts';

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

export function delChatRecord(db: string, bookId: string): Promise<void> {
  return runLocalTransaction(db, ['chatRecords'], 'readwrite', (tx) => idbRequest(tx.objectStore('chatRecords').delete(bookId)));
}
