import type { SourceMap } from './citations.ts';

export interface ChatMessage {
  role: 'user' | 'assistant' | 'suggestion' | 'system';
  content: string;
  localId?: string;
  sessionId?: string;
  sequenceId?: string;
  reference?: string | null;
  referenceExtends?: string | null;
  rag?: boolean;
  sourceMap?: SourceMap;
  vote?: number;
  reGenerateWithRag?: boolean | number;
  sourceIsExpanded?: boolean;
  podcast?: { podcastId?: string; [key: string]: unknown };
  podcastLocalId?: string;
  podcastDeleted?: boolean;
}

export type HistoryEntry =
  | { question: string; reference: string | null; answer: string }
  | { type: 'PODCAST'; podcastId: string; question: string; answer: '' };

export interface ChatRequest {
  bookId: string;
  mode: 'DEEP_SOURCE_INDEX' | 'NORMAL';
  title: string;
  author: string;
  question: string;
  sessionId: string;
  sequenceId: string;
  reference: string | null;
  referenceExtends: string | null;
  history: HistoryEntry[];
}
