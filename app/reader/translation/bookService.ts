// The service's whole-book translation of paragraphs, in slices with one retry.
import { apiClient } from '@/core/net';
import { appEventBus } from '@/core/events';

export const UPLOAD_REQUEST_EVENT = 'full-book-translate-upload-request';
export const BOOK_MISSING_CODE = '210002';
const SLICE = 50;

export interface BookTranslateOptions {
  bookId: string;
  bookFileType: string;
  bookLang?: string;
  toLang?: string;
  bookKey: string;
}

export interface ParagraphAnswer {
  cfi: string;
  translation: string;
}

export interface BookTranslateDeps {
  post(url: string, body: unknown): Promise<unknown>;
  requestUpload(bookKey: string): void;
}

const defaultDeps: BookTranslateDeps = {
  post: (url, body) => apiClient.post(url, body, { silent: true }),
  requestUpload: (bookKey) => void appEventBus.dispatch(UPLOAD_REQUEST_EVENT, { bookKey }),
};

// Book keys that already asked for an upload in this page's life.
const uploadRequested = new Set<string>();

export function resetUploadRequestsForTests(): void {
  uploadRequested.clear();
}

const codeOf = (error: unknown) => String((error as { code?: unknown } | null)?.code ?? '');

async function sendSlice(slice: { cfi: string; text: string }[], options: BookTranslateOptions, deps: BookTranslateDeps): Promise<ParagraphAnswer[]> {
  const body = { bookId: options.bookId, bookFileType: options.bookFileType, bookLang: options.bookLang || 'zh', toLang: options.toLang || 'en', paragraphs: slice };
  const reply = (await deps.post('/api/translate/book/v1/translate', body)) as { data?: { paragraphs?: { cfi?: string; translation?: string }[] } };
  const answers = reply?.data?.paragraphs;
  if (!Array.isArray(answers) || answers.length === 0) throw new Error('[book-translate] translate response paragraphs is empty');
  const byCfi = new Map(answers.filter((a) => a?.cfi).map((a) => [a.cfi!, a]));
  return slice.map((p, i) => {
    const answer = byCfi.get(p.cfi) ?? (answers.length === slice.length ? answers[i] : undefined);
    return { cfi: p.cfi, translation: typeof answer?.translation === 'string' ? answer.translation : '' };
  });
}

async function withRetry(slice: { cfi: string; text: string }[], options: BookTranslateOptions, deps: BookTranslateDeps): Promise<ParagraphAnswer[]> {
  try {
    return await sendSlice(slice, options, deps);
  } catch (error) {
    if (codeOf(error) === BOOK_MISSING_CODE) {
      if (uploadRequested.has(options.bookKey)) throw error;
      uploadRequested.add(options.bookKey);
      deps.requestUpload(options.bookKey);
    }
    return sendSlice(slice, options, deps);
  }
}

export async function translateBookInBatches(
  paragraphs: { cfi: string; text: string }[],
  options: BookTranslateOptions,
  deps: BookTranslateDeps = defaultDeps,
): Promise<ParagraphAnswer[]> {
  if (!options.bookId || !options.bookFileType) throw new Error('[book-translate] bookId and bookFileType are required');
  const answers: ParagraphAnswer[] = [];
  for (let i = 0; i < paragraphs.length; i += SLICE) answers.push(...(await withRetry(paragraphs.slice(i, i + SLICE), options, deps)));
  return answers;
}
