// The assistant's plain service calls.
import { apiBase, apiClient, type ApiEnvelope } from '@/core/net';

export type RagStatus = 0 | 1 | 2 | 3 | 4;

const silent = { silent: true } as never;

/** A failed request or a non-zero code counts as failed (3). */
export async function getRagStatus(params: { md5: string; bookId: string }): Promise<RagStatus> {
  try {
    const reply = (await apiClient.get(`${apiBase}/bookshelves/books/rag/status`, { params, ...(silent as object) })) as unknown as ApiEnvelope<{
      status?: number;
    }>;
    const status = Number(reply.data?.status);
    return ([0, 1, 2, 3, 4] as number[]).includes(status) ? (status as RagStatus) : 3;
  } catch {
    return 3;
  }
}

/** Throws on a failed request or a non-zero code. */
export async function buildRag(bookId: string): Promise<void> {
  const reply = (await apiClient.post(`${apiBase}/bookshelves/books/rag/build`, { bookId }, silent)) as unknown as ApiEnvelope<unknown>;
  if (reply && typeof reply === 'object' && 'code' in reply && String(reply.code) !== '0') throw new Error(String((reply as { message?: unknown }).message ?? 'build failed'));
}

/** The guide questions; none on any failure. */
export async function getGuideQuestions(body: { bookId: string; md5: string; title: string; author: string; toc: string }): Promise<string[]> {
  try {
    const reply = (await apiClient.post(`${apiBase}/reading/chats/guideQuestion`, body, silent)) as unknown as ApiEnvelope<unknown>;
    return Array.isArray(reply.data) ? reply.data.filter((q): q is string => typeof q === 'string' && q.trim() !== '') : [];
  } catch {
    return [];
  }
}

export async function voteChatAnswer(body: { sessionId: string; sequenceId: string; vote: number }): Promise<void> {
  await apiClient.post(`${apiBase}/reading/chats/vote`, body, silent);
}
