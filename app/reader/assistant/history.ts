// The history sent with a question: the newest complete exchanges, at most
// ten keys, oldest first.
import { stripCitationSpans } from './citations.ts';
import type { ChatMessage, HistoryEntry } from './types.ts';

export const HISTORY_KEYS = 10;

interface Pending {
  podcastId?: string;
  podcast?: boolean;
  question?: string;
  reference?: string | null;
  answer?: string;
}

const complete = (entry: Pending) => (entry.podcast ? !!entry.podcastId : entry.question !== undefined && entry.answer !== undefined);

export function buildChatHistory(messages: readonly ChatMessage[], podcastQuestion: string): HistoryEntry[] {
  const podcastSequences = new Set(messages.filter((m) => m.podcastLocalId && m.sequenceId).map((m) => m.sequenceId));
  const entries = new Map<string, Pending>();
  const order: string[] = [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i]!;
    const podcast = !!message.podcastLocalId;
    if (!podcast && (message.role !== 'user' && message.role !== 'assistant')) continue;
    if (!podcast && podcastSequences.has(message.sequenceId)) continue;
    const key = podcast ? `podcast:${message.podcastLocalId}` : message.sequenceId;
    if (!key) continue;
    let entry = entries.get(key);
    if (!entry) {
      if (entries.size >= HISTORY_KEYS) break;
      entry = {};
      entries.set(key, entry);
      order.push(key);
    }
    if (podcast) {
      entry.podcast = true;
      entry.podcastId = message.podcast?.podcastId;
    } else if (message.role === 'user') {
      entry.question = message.content;
      entry.reference = message.reference ?? null;
    } else entry.answer = stripCitationSpans(message.content);
    if (entries.size >= HISTORY_KEYS && [...entries.values()].every(complete)) break;
  }
  return order
    .reverse()
    .map((key) => entries.get(key)!)
    .filter(complete)
    .map((entry) =>
      entry.podcast
        ? { type: 'PODCAST' as const, podcastId: entry.podcastId!, question: podcastQuestion, answer: '' as const }
        : { question: entry.question!, reference: entry.reference ?? null, answer: entry.answer! },
    );
}
