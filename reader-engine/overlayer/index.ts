export { BLOCK_TAGS, Overlayer, splitRange } from './overlayer.ts';
export type { DrawFunction, DrawOptions, OverlayRect, RangeSource } from './overlayer.ts';
