// How a book's direction, page and size are shown.

export interface DocumentDirection {
  vertical: boolean;
  rtl: boolean;
}

export function getDocumentDirection(doc: Document): DocumentDirection {
  const body = doc.body;
  const style = body ? doc.defaultView?.getComputedStyle(body) : undefined;
  const writingMode = style?.writingMode ?? '';
  return {
    vertical: writingMode === 'vertical-rl' || writingMode === 'vertical-lr',
    rtl: body?.dir === 'rtl' || style?.direction === 'rtl' || doc.documentElement?.dir === 'rtl',
  };
}

export function directionOfWritingMode(mode: string | null | undefined): 'ltr' | 'rtl' | 'auto' {
  if (mode === 'horizontal-tb') return 'ltr';
  if (mode === 'horizontal-rl' || mode === 'vertical-rl') return 'rtl';
  return 'auto';
}

interface PageCounter {
  current?: number;
}

export function currentPageNumber(
  book: { format?: string },
  progress: { section?: PageCounter | null; pageinfo?: PageCounter | null } | null | undefined,
): number {
  const part = book.format === 'PDF' ? progress?.section : progress?.pageinfo;
  return typeof part?.current === 'number' ? part.current + 1 : 0;
}

const KIB = 1024;

export function formatFileSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || Number.isNaN(bytes)) return '-';
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < KIB ** 2) return `${Math.floor(bytes / KIB)} KB`;
  if (bytes < KIB ** 3) return `${(bytes / KIB ** 2).toFixed(1)} MB`;
  if (bytes < KIB ** 4) return `${(bytes / KIB ** 3).toFixed(2)} GB`;
  return `${(bytes / KIB ** 4).toFixed(2)} TB`;
}
