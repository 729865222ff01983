// The store search's ordinary requests, through the API client.
import { pathId } from '@/core/localFirst';
import { apiBase, apiClient, type ApiEnvelope } from '@/core/net';
import type { BookStore } from './types.ts';

export interface StoreChoice {
  stores: BookStore[];
  userStores: BookStore[];
  size: number;
}

const envelope = <T>(reply: unknown) => reply as ApiEnvelope<T>;

function storeList(value: unknown): BookStore[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s): s is Record<string, unknown> => typeof s === 'object' && s !== null && (s as { id?: unknown }).id !== undefined)
    .map((s) => ({ id: String(s.id), name: String(s.name ?? s.id) }));
}

export async function fetchStores(): Promise<StoreChoice> {
  const reply = envelope<Record<string, unknown>>(await apiClient.get(`${apiBase}/stores`));
  const data = reply.data ?? {};
  const size = Number(data.size);
  return { stores: storeList(data.stores), userStores: storeList(data.userStores), size: Number.isFinite(size) && size > 0 ? size : 10 };
}

/** Answers the envelope, whatever its code: the caller decides what a refusal means. */
export async function postStores(stores: string[], size: number): Promise<ApiEnvelope> {
  return envelope(await apiClient.post(`${apiBase}/stores`, { stores, size }));
}

export type Tips = string[] | Array<{ group: string; tips: string[] }>;

export async function fetchTips(): Promise<Tips> {
  const reply = envelope<unknown>(await apiClient.get(`${apiBase}/stores/books/aisearch/tips`, { silent: true }));
  return Array.isArray(reply.data) ? (reply.data as Tips) : [];
}

export async function fetchCover(title: string): Promise<string | null> {
  const query = new URLSearchParams({ title }).toString();
  const reply = envelope<unknown>(await apiClient.get(`${apiBase}/stores/books/coversearch?${query}`, { silent: true }));
  return typeof reply.data === 'string' && reply.data ? reply.data : null;
}

/** Adds a store's file to the shelf; answers the new book's id, if any. */
export async function addStoreBookToShelf(s3Id: string): Promise<string | null> {
  const reply = envelope<Array<{ bookId?: unknown }>>(await apiClient.post(`${apiBase}/bookshelves/books`, { source: 3, s3Id: [s3Id] }));
  const bookId = Array.isArray(reply.data) ? reply.data[0]?.bookId : undefined;
  return typeof bookId === 'string' && bookId ? bookId : null;
}

export async function fetchShelfBook(bookId: string, signal: AbortSignal): Promise<Record<string, unknown> | null> {
  const reply = envelope<Record<string, unknown>>(await apiClient.get(`${apiBase}/bookshelves/books/${pathId(bookId)}`, { signal, silent: true }));
  return reply.data ?? null;
}
