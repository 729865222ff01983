// Choosing a book's cover: the service's suggestions, the accepted uploads,
// and saving the choice so that it shows at once and survives a reload
// (the chosen address stays the local one until the cover change is sent).
import { bookLocalId, getCurrentDatabase, setBookCoverRecords, type ShelfBook } from '@/core/db';
import { bookFamily } from '@/core/books';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { selectBookCover, uploadCustomCover } from '@/core/localFirst';
import { logger } from '@/core/logging';
import { apiClient } from '@/core/net';
import { useLibraryStore } from '@/core/stores';
import { showMessage } from './actions.ts';
import { updateOpenReaders } from './openReaders.ts';

export const COVER_EDITOR = {
  area: { width: 350, height: 471 },
  frame: { left: 75, top: 85.5, width: 200, height: 300 },
  zoom: { min: 1, max: 4, step: 0.08 },
  output: { width: 400, height: 600, type: 'image/jpeg', quality: 0.92 },
  accept: '.png,.jpg,.jpeg,image/png,image/jpeg',
} as const;

export const COVER_POLL_MS = 5_000;

export type CoverSource = 'DEFAULT' | 'UPLOAD' | 'RECOMMEND';
export interface CoverCandidate {
  url: string;
  source: CoverSource;
  candidateId: string;
}
export interface CoverSuggestions {
  status: string;
  candidates: CoverCandidate[];
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const isRecord = (value: unknown): value is Record<string, unknown> => !!value && typeof value === 'object' && !Array.isArray(value);

/** The answer's candidates in order (default, an uploaded current one, suggestions), each address once. */
export function coverSuggestionsOf(data: unknown): CoverSuggestions {
  const answer = isRecord(data) ? data : {};
  const list: CoverCandidate[] = [];
  const seen = new Set<string>();
  const add = (url: string, source: CoverSource, candidateId: string) => {
    if (!url || seen.has(url)) return;
    seen.add(url);
    list.push({ url, source, candidateId });
  };
  const def = isRecord(answer.defaultCover) ? answer.defaultCover : {};
  add(text(def.coverUrl) || text(def.thumbnailUrl), 'DEFAULT', '');
  const current = isRecord(answer.currentCover) ? answer.currentCover : {};
  if (current.source === 'UPLOAD') add(text(current.coverUrl) || text(current.thumbnailUrl), 'UPLOAD', '');
  for (const entry of Array.isArray(answer.candidateList) ? answer.candidateList : []) {
    if (!isRecord(entry)) continue;
    add(text(entry.thumbnailUrl) || text(entry.coverUrl), 'RECOMMEND', String(entry.candidateId ?? entry.id ?? ''));
  }
  return { status: text(answer.status) || 'FAILED', candidates: list };
}

const URL_FIELDS = ['url', 'coverUrl', 'coverImageUrl', 'thumbnailUrl', 'fileUrl'] as const;

/** The cover address in an upload answer: the text itself, or the first known field, also one level down. */
export function coverUrlFromAnswer(data: unknown): string {
  if (typeof data === 'string') return data;
  if (!isRecord(data)) return '';
  for (const field of URL_FIELDS) if (text(data[field])) return text(data[field]);
  return isRecord(data.data) ? coverUrlFromAnswer(data.data) : '';
}

/** Only PNG and JPEG are taken; the type is read from the first bytes, not the name. */
export async function isAcceptedCoverFile(file: Blob): Promise<boolean> {
  const head = new Uint8Array(await file.slice(0, 8).arrayBuffer());
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a].every((b, i) => head[i] === b);
  const jpeg = head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff;
  return png || jpeg;
}

export async function queryCoverSuggestions(book: ShelfBook): Promise<CoverSuggestions> {
  if (!book.bookId) return { status: 'EMPTY', candidates: [] };
  const answer = (await apiClient.post(
    '/api/bookshelves/books/cover/recommendations/query',
    { bookId: book.bookId, fileHash: book.hash, fileName: book.title, author: book.author ?? '' },
    { silent: true },
  )) as unknown as { code?: unknown; data?: unknown };
  if (String(answer?.code ?? 0) !== '0') return { status: 'FAILED', candidates: [] };
  return coverSuggestionsOf(answer?.data);
}

export type CoverChoice =
  | { kind: 'unchanged' }
  | { kind: 'candidate'; candidate: CoverCandidate }
  /** A cropped upload as a `data:image/jpeg` address. */
  | { kind: 'crop'; dataUrl: string };

function dataUrlToFile(dataUrl: string, name: string): File {
  const [head, body = ''] = dataUrl.split(',', 2);
  const type = /^data:([^;,]+)/.exec(head ?? '')?.[1] ?? 'image/jpeg';
  const bytes = Uint8Array.from(atob(body), (c) => c.charCodeAt(0));
  return new File([bytes], name, { type });
}

const shownUrl = (url: string) => (/^https?:\/\//i.test(url) || url.startsWith('data:image/') ? url : null);

function related(a: ShelfBook, b: ShelfBook): boolean {
  return (
    (!!b.bookId && (a.bookId === b.bookId || a.sourceBookId === b.bookId)) || a.hash === b.hash || (!!a.sourceBookId && a.sourceBookId === b.hash)
  );
}

/** The shelf books that show this book's cover: its copies and the books derived from it. */
export function coverSharers(library: readonly ShelfBook[], book: ShelfBook): ShelfBook[] {
  const family = new Set((bookFamily(library, book) as ShelfBook[]).map(bookLocalId));
  return library.filter((b) => related(b, book) || family.has(bookLocalId(b)));
}

/** Saves the chosen cover; the shelf shows it at once. */
export async function saveBookCover(book: ShelfBook, choice: CoverChoice, currentUrl: string): Promise<boolean> {
  if (!book.bookId) return false;
  try {
    let url = currentUrl;
    if (choice.kind === 'crop') {
      await uploadCustomCover(book.bookId, dataUrlToFile(choice.dataUrl, `book-cover-${Date.now()}.jpg`));
      url = choice.dataUrl;
    } else if (choice.kind === 'candidate' && choice.candidate.url !== currentUrl) {
      const { source, candidateId } = choice.candidate;
      await selectBookCover(book.bookId, source === 'RECOMMEND' ? 'RECOMMEND' : 'DEFAULT', source === 'RECOMMEND' ? candidateId : '');
      url = choice.candidate.url;
    }
    const updated: ShelfBook = { ...book, coverImageUrl: url, remoteCoverImageUrl: shownUrl(url), updatedAt: Date.now() };
    // Derived copies keep the cover in their own records too, so a reload shows it on them.
    const sharers = new Set(coverSharers(useLibraryStore.getState().library, book).map(bookLocalId));
    await setBookCoverRecords(
      getCurrentDatabase(),
      updated,
      useLibraryStore.getState().library.filter((b) => sharers.has(bookLocalId(b))),
    );
    const store = useLibraryStore.getState();
    const shares = (b: ShelfBook) => sharers.has(bookLocalId(b)) || related(b, book);
    store.setLibrary(
      store.library.map((b) =>
        shares(b) ? { ...b, coverImageUrl: url, remoteCoverImageUrl: updated.remoteCoverImageUrl, updatedAt: updated.updatedAt } : b,
      ),
    );
    for (const b of useLibraryStore.getState().library) {
      if (shares(b)) updateOpenReaders(b, { coverImageUrl: url, remoteCoverImageUrl: updated.remoteCoverImageUrl });
    }
    void appEventBus.dispatch(AppEvents.libraryPush, {});
    showMessage('success', translate('library_cover_updated'));
    return true;
  } catch (error) {
    logger.error('library.cover_update_failed', { error: error instanceof Error ? error.message : String(error) });
    showMessage('error', translate('library_cover_update_failed'));
    return false;
  }
}

export interface CropView {
  /** Displayed image size at zoom 1: the smallest that covers the frame. */
  baseWidth: number;
  baseHeight: number;
  zoom: number;
  /** The image's top-left corner inside the crop area. */
  x: number;
  y: number;
}

const { frame, zoom: ZOOM } = COVER_EDITOR;

/** Keeps the image over the whole frame. */
export function clampCrop(view: CropView): CropView {
  const w = view.baseWidth * view.zoom;
  const h = view.baseHeight * view.zoom;
  const clamp = (v: number, min: number, max: number) => Math.min(max, Math.max(min, v));
  return {
    ...view,
    x: clamp(view.x, frame.left + frame.width - w, frame.left),
    y: clamp(view.y, frame.top + frame.height - h, frame.top),
  };
}

/** The first view of an image: fitted to cover the frame, centred on it. */
export function initialCrop(naturalWidth: number, naturalHeight: number): CropView {
  const fit = Math.max(frame.width / naturalWidth, frame.height / naturalHeight);
  const baseWidth = naturalWidth * fit;
  const baseHeight = naturalHeight * fit;
  return clampCrop({
    baseWidth,
    baseHeight,
    zoom: 1,
    x: frame.left + (frame.width - baseWidth) / 2,
    y: frame.top + (frame.height - baseHeight) / 2,
  });
}

/** One wheel notch (negative delta zooms in), keeping the frame's centre in place. */
export function zoomCrop(view: CropView, notches: number): CropView {
  const zoom = Math.min(ZOOM.max, Math.max(ZOOM.min, Math.round((view.zoom + notches * ZOOM.step) * 100) / 100));
  const cx = frame.left + frame.width / 2;
  const cy = frame.top + frame.height / 2;
  const k = zoom / view.zoom;
  return clampCrop({ ...view, zoom, x: cx - (cx - view.x) * k, y: cy - (cy - view.y) * k });
}

/** The part of the natural image under the frame. */
export function cropSourceRect(view: CropView, naturalWidth: number): { sx: number; sy: number; sw: number; sh: number } {
  const scale = (view.baseWidth * view.zoom) / naturalWidth;
  return { sx: (frame.left - view.x) / scale, sy: (frame.top - view.y) / scale, sw: frame.width / scale, sh: frame.height / scale };
}
