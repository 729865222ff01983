// The share requests. Answers keep their code: the flow decides what a
// non-zero one means, and nothing is shown app-wide.
import { apiClient, type ApiEnvelope } from '@/core/net';

export async function serviceAnswer<T>(request: Promise<unknown>): Promise<ApiEnvelope<T>> {
  try {
    return (await request) as ApiEnvelope<T>;
  } catch (error) {
    if (error && typeof error === 'object' && !(error instanceof Error) && 'code' in error) return error as ApiEnvelope<T>;
    throw error;
  }
}

const quiet = { skipGlobalBusinessError: true } as const;

export const shareApi = {
  check: (items: { bookId: string; title: string }[]) => serviceAnswer<{ bookId?: string; complianceStatus?: boolean }[]>(apiClient.post('/api/sensitive/check', items, quiet)),
  create: (bookIds: string[]) => serviceAnswer<{ info?: { title?: string }; url?: string }>(apiClient.post('/api/share/create', { bookIds }, quiet)),
  detail: (shareId: string) => serviceAnswer<ShareDetail>(apiClient.get('/api/share/detail', { params: { shareId }, ...quiet })),
  addToShelf: (shareId: string, bookIds: string[]) => serviceAnswer<{ bookId?: string; title?: string }[]>(apiClient.post('/api/share/addToShelf', { shareId, bookIds, returnExisted: true }, quiet)),
};

export interface SharedBook {
  bookId: string;
  title?: string;
  author?: string;
  coverUrl?: string;
}

export interface ShareDetail {
  shareId?: string;
  title?: string;
  /** Spelled so by the service. */
  descrption?: string;
  books?: SharedBook[];
}
