import { describe, expect, test } from 'vitest';
import type { ChatMessage } from '@/core/appService';
import { moveChatRecord, type ChatRecordStore } from './deepDeps.ts';

function memoryStore(initial: Record<string, ChatMessage[]>): ChatRecordStore & { records: Record<string, ChatMessage[]> } {
  const records = structuredClone(initial);
  return {
    records,
    async getChatRecord(id) {
      if (!records[id]) throw new Error(`Chat records not found: ${id}`);
      return { content: structuredClone(records[id]) };
    },
    async addChatRecord(id, messages) {
      records[id] = [...(records[id] ?? []), ...structuredClone(messages)];
    },
    fs: {
      async replaceChatRecord(id, change) {
        const next = change(structuredClone(records[id] ?? []));
        if (next.length) records[id] = next;
        else delete records[id];
      },
    },
  };
}

const q = (n: number): ChatMessage => ({ role: 'user', content: `q${n}`, sessionId: `s${n}`, sequenceId: `n${n}` });

describe('moving a chat to the id a book got', () => {
  test('the messages follow the book; one already under the new id is not doubled; the old entry goes', async () => {
    const store = memoryStore({ hash1: [q(1), q(2)], 'b-1': [q(2)] });
    await moveChatRecord(store, 'hash1', 'b-1');
    expect(store.records).toEqual({ 'b-1': [q(2), q(1)] });
  });

  test('a message added under the old key while copying stays there rather than being lost', async () => {
    const store = memoryStore({ hash1: [q(1)] });
    const add = store.addChatRecord.bind(store);
    store.addChatRecord = async (id, messages) => {
      await add(id, messages);
      store.records.hash1!.push(q(3));
    };
    await moveChatRecord(store, 'hash1', 'b-1');
    expect(store.records).toEqual({ 'b-1': [q(1)], hash1: [q(3)] });
  });

  test('nothing kept, or the same key, changes nothing', async () => {
    const store = memoryStore({ other: [q(1)] });
    await moveChatRecord(store, 'hash1', 'b-1');
    await moveChatRecord(store, 'other', 'other');
    expect(store.records).toEqual({ other: [q(1)] });
  });
});
