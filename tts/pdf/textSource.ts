// The read-aloud text of a PDF book: chunks from the engine's paragraph
// pages, normalised for speech, with where each paragraph lies kept per view.
import type { PdfTextLocation } from '../audio/preload.ts';
import type { ChunkResult, ReadingView } from '../text/batches.ts';
import type { SizeSpec } from '../text/cut.ts';
import { bookTextLanguage } from '../text/language.ts';
import { normalizeChunkText } from './normalize.ts';

export interface PdfCursor {
  sectionIndex: number;
  textOffset: number;
}

export interface PdfChunk {
  text: string;
  cursor: PdfCursor;
  startSectionIndex: number;
  startTextOffset: number;
  locations: PdfTextLocation[];
  paragraphCount: number;
  hasMore: boolean;
  waitingForParse: boolean;
}

export interface PdfChunkSource {
  getPdfTTSChunk(cursor: PdfCursor, maxLength?: number): Promise<PdfChunk>;
}

export interface PdfChunkResult extends ChunkResult {
  locations: PdfTextLocation[];
  paragraphCount: number;
  hasMore: boolean;
  waitingForParse: boolean;
}

export interface PdfViewState {
  text: string;
  locations: PdfTextLocation[];
  paragraphCount: number;
  hasMore: boolean;
  waitingForParse: boolean;
}

export const DEFAULT_CHUNK_CHARS = 500;

const chunkChars = (spec: SizeSpec | undefined) =>
  spec && typeof spec === 'object' && spec.unit === 'character' && spec.targetLength > 0 ? spec.targetLength : DEFAULT_CHUNK_CHARS;

export function shownPage(view: ReadingView): number {
  return view.renderer?.getContents()[0]?.index ?? view.lastLocation?.section?.current ?? 0;
}

export class PdfTextSource {
  private readonly views = new WeakMap<object, PdfViewState>();
  private cursor: PdfCursor | null = null;
  private startCursor: PdfCursor | null = null;
  private fetching = 0;

  constructor(
    private readonly book: PdfChunkSource,
    private readonly bookKey: string,
  ) {}

  /** The next first text starts here (a paragraph click, a resumed position). */
  startAt(cursor: PdfCursor | null): void {
    this.startCursor = cursor ? { sectionIndex: cursor.sectionIndex, textOffset: cursor.textOffset } : null;
  }

  get isFetching(): boolean {
    return this.fetching > 0;
  }

  viewState(view: object): PdfViewState | undefined {
    return this.views.get(view);
  }

  getCursor(): PdfCursor | null {
    return this.cursor;
  }

  async fetchInitialText(view: ReadingView, _range: Range | null, spec?: SizeSpec): Promise<PdfChunkResult | null> {
    const from = this.startCursor ?? { sectionIndex: shownPage(view), textOffset: 0 };
    this.startCursor = null;
    return this.fetch(view, from, spec);
  }

  async fetchNextText(view: ReadingView, spec?: SizeSpec): Promise<PdfChunkResult | null> {
    if (!this.cursor) return null;
    return this.fetch(view, this.cursor, spec);
  }

  private async fetch(view: ReadingView, from: PdfCursor, spec?: SizeSpec): Promise<PdfChunkResult | null> {
    this.fetching++;
    let chunk: PdfChunk;
    try {
      chunk = await this.book.getPdfTTSChunk(from, chunkChars(spec));
    } finally {
      this.fetching--;
    }
    const { text, locations } = normalizeChunkText(chunk.text ?? '', chunk.locations ?? []);
    const state = { text, locations, paragraphCount: chunk.paragraphCount, hasMore: chunk.hasMore, waitingForParse: chunk.waitingForParse };
    this.views.set(view, state);
    this.cursor = chunk.cursor ?? from;
    return {
      ...state,
      cursor: this.cursor,
      startSectionIndex: chunk.startSectionIndex ?? from.sectionIndex,
      startTextOffset: chunk.startTextOffset ?? from.textOffset,
      lang: bookTextLanguage(null, this.bookKey),
    };
  }
}
