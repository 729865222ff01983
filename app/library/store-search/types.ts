// Records of the book-store search as the service sends them.

export interface BookStore {
  id: string;
  name: string;
}

/** A store's book (precise search) or an AI recommendation (no `s3Id`, `id` = title). */
export interface StoreBook {
  id?: string;
  title: string;
  author?: string;
  cover?: string;
  /** Present when the service holds the file. */
  s3Id?: string;
  detailUrl?: string;
  storeId?: string;
  storeName?: string;
  format?: string;
  fileSize?: number | string;
  price?: number | string;
  priceUnit?: string;
  description?: string;
  publisher?: string;
  year?: string | number;
  language?: string;
  recommendedWords?: string;
  /** Set on AI recommendations (not sent by the service). */
  ai?: boolean;
}

export type SearchStatus = 'idle' | 'checking' | 'searching' | 'end' | 'end_hidden' | 'ai_searching' | 'ai_end' | 'ai_search_error';

export const PAGE_SIZE = 10;
