// Where the translation popup goes beside the selection popup.
export interface Rect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export type AnchorSide = 'above' | 'below' | 'left' | 'right';

export const MARGIN = 4;
const BOTTOM_ROOM = 76;
const BESIDE_ROOM = 500;
const BESIDE_MARGIN = 56;

const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(v, Math.max(lo, hi)));

export function placeWordPopup(p: { anchor: Rect; side: AnchorSide; width: number; height: number; viewportWidth: number; viewportHeight: number }): { left: number; top: number } {
  const { anchor, width, height, viewportWidth: vw, viewportHeight: vh } = p;
  const rightX = anchor.right + MARGIN;
  const leftX = anchor.left - MARGIN - width;
  if (p.side === 'left' || p.side === 'right') {
    const left = vw - anchor.right >= BESIDE_ROOM ? rightX : leftX;
    const top = (anchor.top + anchor.bottom) / 2 - height / 2;
    return { left: clamp(left, MARGIN, vw - MARGIN - width), top: clamp(top, BESIDE_MARGIN, vh - BESIDE_MARGIN - height) };
  }
  const left = rightX + width + MARGIN <= vw ? rightX : leftX;
  const anchorHeight = anchor.bottom - anchor.top;
  const top = p.side === 'above' && height > anchorHeight ? anchor.bottom - height : anchor.top;
  return { left: clamp(left, MARGIN, vw - MARGIN - width), top: clamp(top, MARGIN, vh - BOTTOM_ROOM - height) };
}

export const POPUP_WIDTH = 300;
export const MAX_POPUP_HEIGHT = 640;
export const initialHeight = (wordMode: boolean) => (wordMode ? 300 : 240);
