// Locator-safe calls into the document view of the reading engine: a bad
// locator gives null, never an exception into the page.
export interface CfiContents {
  index?: number;
  doc: Document;
}

/** What these helpers use of the document view. */
export interface CfiView {
  resolveCFI(cfi: string): { index: number; anchor: (doc: Document) => Range | null | undefined };
  getCFI(index: number, range: Range): string;
  renderer: { getContents(): CfiContents[] };
}

const RANGE_CFI = /^epubcfi\([^,]+,[^,]+,[^,]+\)$/;

export function isRangeCFI(text: string): boolean {
  return RANGE_CFI.test(text);
}

export function safeGetRangeByCFI(view: CfiView, cfi: string | null | undefined): Range | null {
  if (!cfi) return null;
  try {
    const { index, anchor } = view.resolveCFI(cfi);
    const contents = view.renderer.getContents();
    const target = contents.find((c) => c.index === index) ?? contents[0];
    if (!target) return null;
    return anchor(target.doc) ?? null;
  } catch (error) {
    console.warn('[cfi] safeGetRangeByCFI failed:', error);
    return null;
  }
}

export function safeGetCFI(view: CfiView, index: number, range: Range | null | undefined): string | null {
  if (!Number.isInteger(index) || index < 0 || !range || range.collapsed) return null;
  try {
    const cfi = view.getCFI(index, range);
    return typeof cfi === 'string' && isRangeCFI(cfi) ? cfi : null;
  } catch (error) {
    console.warn('[cfi] safeGetCFI failed:', error);
    return null;
  }
}
