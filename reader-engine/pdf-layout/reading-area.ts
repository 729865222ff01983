// Where the paragraph being read aloud sits in the view: the element that
// stands for it, its band, and the reading area near the top of the view.

export const READING_AREA_TOP = 200;
export const READING_AREA_TOLERANCE = 24;
export const READING_AREA_EXTRA = 40;
export const BOTTOM_RESERVE = 66;
export const IN_VIEW_TOP = 48;
const CENTRE_TOLERANCE = 8;

export interface Band {
  top: number;
  bottom: number;
}

export interface ParagraphTarget {
  element: Element;
  /** The elements the band spans. */
  boxes: Element[];
  isCharacter: boolean;
}

const ofBlock = (blockIndex: number | undefined) => (blockIndex === undefined ? '' : `[data-block-index="${blockIndex}"]`);

export function findParagraphTarget(doc: Document, blockIndex?: number): ParagraphTarget | null {
  const block = ofBlock(blockIndex);
  const all = (selector: string) => [...doc.querySelectorAll(selector)];
  const chars = all(`.pdfCharacterBox.pdfCharacterBoxActive${block}`);
  const character = chars[0] ?? doc.querySelector('.pdfCharacterBox.pdfCharacterBoxActive');
  const active = all(`.pdfParagraphBox.pdfParagraphBoxActive${block}`);
  const element = character ?? active[0] ?? (block ? doc.querySelector(`.pdfParagraphBox${block}`) : doc.querySelector('.pdfParagraphBox.pdfParagraphBoxActive'));
  if (!element) return null;
  const anyChars = chars.length ? chars : all('.pdfCharacterBox.pdfCharacterBoxActive');
  const boxes = anyChars.length ? anyChars : active.length ? active : all(`.pdfParagraphBox${block}`);
  return { element, boxes: boxes.length ? boxes : [element], isCharacter: element.classList.contains('pdfCharacterBox') };
}

/** The band of the boxes, given each box's rectangle relative to the view's top. */
export function bandOf(rects: { top: number; bottom: number }[]): Band {
  return { top: Math.min(...rects.map((r) => r.top)), bottom: Math.max(...rects.map((r) => r.bottom)) };
}

export interface ViewportFlags {
  inView: boolean;
  inReadingArea: boolean;
  centered: boolean;
  dir: 'before' | 'after';
}

export function viewportFlags(band: Band, viewHeight: number): ViewportFlags {
  const centre = (band.top + band.bottom) / 2;
  const viewTop = Math.min(IN_VIEW_TOP, viewHeight / 2);
  const viewBottom = Math.max(viewTop, viewHeight - BOTTOM_RESERVE);
  const areaTop = Math.min(READING_AREA_TOP, viewHeight) - READING_AREA_TOLERANCE;
  const areaBottom = Math.max(Math.min(READING_AREA_TOP, viewHeight), viewHeight - BOTTOM_RESERVE) + READING_AREA_TOLERANCE;
  return {
    inView: centre >= viewTop && centre <= viewBottom,
    inReadingArea: band.top >= areaTop && band.bottom <= areaBottom,
    centered: Math.abs(centre - viewHeight / 2) <= CENTRE_TOLERANCE,
    dir: centre < viewHeight / 2 ? 'before' : 'after',
  };
}

/**
 * How far to scroll so that the band's top sits at the reading area's top;
 * with `minimal`, nothing while it is already inside the area, else just
 * enough to bring it a little inside. Moves under a pixel are not made.
 */
export function readingAreaScroll(band: Band, viewHeight: number, minimal: boolean): number {
  let delta = band.top - READING_AREA_TOP;
  if (minimal) {
    const top = READING_AREA_TOP - READING_AREA_TOLERANCE;
    const bottom = Math.max(READING_AREA_TOP, viewHeight - BOTTOM_RESERVE) + READING_AREA_TOLERANCE;
    if (band.top >= top && band.bottom <= bottom) return 0;
    delta = band.top < top ? band.top - (top + READING_AREA_EXTRA) : band.bottom - (bottom - READING_AREA_EXTRA);
  }
  return Math.abs(delta) < 1 ? 0 : delta;
}
