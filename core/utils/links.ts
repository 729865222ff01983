import { openUrl } from '@/core/bridge/index.ts';

/** Opens an address with the desktop's default handler; the program choice is not ours to make. */
export function openExternalUrl(url: string, _with?: string): Promise<void> {
  return openUrl(url);
}

export async function openHttpUrl(url: string): Promise<void> {
  let protocol = '';
  try {
    protocol = new URL(url).protocol;
  } catch {
    // Falls through to the refusal.
  }
  if (protocol !== 'http:' && protocol !== 'https:') throw new Error('Unsupported book source URL');
  await openExternalUrl(url);
}

export interface BookSource {
  sourceUrl?: string | null;
  bookFile?: string | null;
  epubUrl?: string | null;
}

export function bookSourceUrl(book: BookSource): string | undefined {
  if (book.sourceUrl) return book.sourceUrl;
  return book.bookFile && book.bookFile !== book.epubUrl ? book.bookFile : undefined;
}
