// The PDF adapter: a PDF file as a book of the reading engine, one section
// per page, with the paragraph structure used for reading aloud.
import type { BookMetadata, ResolvedTarget, TocItem } from '../model/index.ts';
import { speechChunk } from './chunks.ts';
import { clearAllHighlights, highlightParagraph, highlightWord, hoverContinuation } from './highlight.ts';
import { PageFonts } from './fonts.ts';
import { isExternalHref, readMetadata, readToc, resolveDestination, splitHref } from './metadata.ts';
import { loadBrowserPdfjs, openPdfDocument, settleQuietly, type PasswordAsker, type PdfjsSetup, type RangeSource } from './open.ts';
import { fetchLayerStyles, makePageSource, type PageSource } from './page-document.ts';
import { ParagraphModel } from './paragraph-model.ts';
import type { PdfBoxSelectionSettings, PdfTTSChunk, PdfTTSCursor } from './types.ts';

export type { PageSource } from './page-document.ts';
export { SAFE_DOCUMENT_OPTIONS, VENDOR_PATH, type PdfjsSetup, type RangeSource } from './open.ts';
export type * from './types.ts';
export { DEFAULT_BOX_SETTINGS } from './types.ts';

export interface MakePdfOptions {
  onPassword?: PasswordAsker;
  /** The library and its data paths; the browser build at the vendor paths by default. */
  setup?: PdfjsSetup;
}

export interface PdfSection {
  id: number;
  size: number;
  load(fresh?: boolean): Promise<PageSource>;
}

export interface PdfBook {
  isPDF: true;
  rendition: { layout: 'pre-paginated' };
  metadata: BookMetadata;
  toc: TocItem[];
  pageSize: { width: number; height: number };
  sections: PdfSection[];
  setPdfParagraphPages(pages: unknown): void;
  setPdfParagraphContinuations(list: unknown): void;
  setPdfParagraphPageRequester(callback: ((pageIndex: number) => void) | null): void;
  setPdfParagraphClickHandler(callback: ((target: PdfTTSCursor) => void) | null): void;
  setPdfBoxSelectionSettings(partial: Partial<PdfBoxSelectionSettings>): void;
  hasPdfParagraphPage(pageIndex: number): boolean;
  getPdfTTSMarkdownCacheCount(cursor: PdfTTSCursor): number;
  getPdfTTSChunk(cursor: PdfTTSCursor, maxLength?: number): Promise<PdfTTSChunk>;
  highlightPdfParagraph(pageIndex: number, textOffset: number, sentence: string): ReturnType<typeof highlightParagraph>;
  highlightPdfWord(pageIndex: number, textOffset: number, sentence: string, charIndex: number, charLength: number): ReturnType<typeof highlightWord>;
  clearPdfParagraphHighlight(): void;
  isExternal(href: string): boolean;
  resolveHref(href: string): Promise<ResolvedTarget>;
  splitTOCHref(href: string): Promise<[number | null, null]>;
  getTOCFragment(doc: Document): Node;
  getCover(): Promise<Blob | null>;
  destroy(): void;
}

export async function makePDF(file: RangeSource, options: MakePdfOptions = {}): Promise<PdfBook> {
  // The browser build's pages need the layer style sheets before their first
  // frame is made: fetched while the document opens, not after.
  if (!options.setup) void fetchLayerStyles();
  const setup = options.setup ?? (await loadBrowserPdfjs());
  // Without the font loading API no face reaches a page's frame: glyphs are drawn as paths.
  const fonts = typeof document !== 'undefined' && document.fonts ? new PageFonts(document) : null;
  const { doc, task } = await openPdfDocument(file, setup, options.onPassword, fonts?.owner);
  try {
    if (doc.numPages < 1) throw new Error('No readable sections');
    const firstPage = doc.getPage(1);
    const [metadata, toc, first] = await Promise.all([readMetadata(doc), readToc(doc, firstPage), firstPage]);
    const { width, height } = first.getViewport({ scale: 1 });
    const model = new ParagraphModel(doc.numPages);
    const ctx = { pdfjs: setup.pdfjs, doc, model, fonts, report: hoverContinuation.bind(null, model) };
    const cache = new Map<number, Promise<PageSource>>();

    const sections: PdfSection[] = Array.from({ length: doc.numPages }, (_, i) => ({
      id: i,
      size: 1000,
      load(fresh = false) {
        if (fresh) return makePageSource(ctx, i);
        let source = cache.get(i);
        if (!source) {
          source = makePageSource(ctx, i);
          cache.set(i, source);
          source.catch(() => cache.delete(i));
        }
        return source;
      },
    }));

    return {
      isPDF: true,
      rendition: { layout: 'pre-paginated' },
      metadata,
      toc,
      pageSize: { width, height },
      sections,
      setPdfParagraphPages: (pages) => model.setPages(pages),
      setPdfParagraphContinuations: (list) => model.setContinuations(list),
      setPdfParagraphPageRequester: (callback) => void (model.requester = callback),
      setPdfParagraphClickHandler: (callback) => void (model.clickHandler = callback),
      setPdfBoxSelectionSettings: (partial) => model.setSettings(partial),
      hasPdfParagraphPage: (pageIndex) => model.hasPage(pageIndex),
      getPdfTTSMarkdownCacheCount: (cursor) => model.cachedParagraphCount(cursor),
      getPdfTTSChunk: (cursor, maxLength = 500) => speechChunk(model, cursor, maxLength),
      highlightPdfParagraph: (pageIndex, textOffset, sentence) => highlightParagraph(model, pageIndex, textOffset, sentence),
      highlightPdfWord: (pageIndex, textOffset, sentence, charIndex, charLength) =>
        highlightWord(model, pageIndex, textOffset, sentence, charIndex, charLength),
      clearPdfParagraphHighlight: () => clearAllHighlights(model),
      isExternal: isExternalHref,
      resolveHref: (href) => resolveDestination(doc, href),
      splitTOCHref: (href) => splitHref(doc, href),
      getTOCFragment: (page) => page.documentElement,
      async getCover() {
        try {
          const viewport = first.getViewport({ scale: 1 });
          const canvas = document.createElement('canvas');
          canvas.width = Math.floor(viewport.width);
          canvas.height = Math.floor(viewport.height);
          await first.render({ canvasContext: canvas.getContext('2d')!, viewport }).promise;
          return await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
        } catch {
          return null;
        }
      },
      destroy() {
        for (const source of cache.values()) source.then((s) => URL.revokeObjectURL(s.src), () => {});
        cache.clear();
        settleQuietly(doc.destroy());
        settleQuietly(task.destroy());
      },
    };
  } catch (error) {
    settleQuietly(task.destroy());
    throw error;
  }
}
