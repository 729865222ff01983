// The service's conversion calls.
import { apiBase, apiClient, type ApiEnvelope } from '@/core/net';
import type { ConversionStatus } from './progress.ts';

const silent = { silent: true } as never;

export function bookPath(bookId: string): string {
  // Ids from the service go into the path encoded, never as path segments.
  if (bookId.includes('/') || bookId.includes('..')) throw new Error('Invalid book id');
  return encodeURIComponent(bookId);
}

export async function getConversionStatus(bookId: string): Promise<ConversionStatus> {
  const reply = (await apiClient.get(`${apiBase}/bookshelves/books/toepub/${bookPath(bookId)}`, silent)) as unknown as ApiEnvelope<ConversionStatus>;
  return reply.data ?? {};
}

export async function startConversion(bookId: string): Promise<void> {
  await apiClient.post(`${apiBase}/bookshelves/books/toepub`, { bookId });
}

/** Whether the service has free conversion capacity (`data.isFull`). */
export async function getConversionCapacity(): Promise<{ code?: unknown; data?: { isFull?: unknown } }> {
  return (await apiClient.get(`${apiBase}/bookshelves/books/toepub/status`)) as never;
}

/** Starts and answers the service's reply, whose `code` says whether it was accepted. */
export async function requestConversion(bookId: string): Promise<{ code?: unknown }> {
  return (await apiClient.post(`${apiBase}/bookshelves/books/toepub`, { bookId })) as never;
}
