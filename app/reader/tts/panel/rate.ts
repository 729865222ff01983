// The reading-rate scale: fine steps where most listeners stay, coarser ones
// above 2x.
export const MIN_RATE = 0.5;
export const MAX_RATE = 3;
export const RATE_STEP = 0.1;
export const SNAP_PX = 3;

const round1 = (value: number) => Math.round(value * 10) / 10;

/** 0.5, 0.6 … 2.0, then 2.2, 2.4 … 3.0. */
export const RATE_MARKS: readonly number[] = (() => {
  const marks: number[] = [];
  for (let tenths = 5; tenths <= 20; tenths++) marks.push(tenths / 10);
  for (let tenths = 22; tenths <= 30; tenths += 2) marks.push(tenths / 10);
  return marks;
})();

export function clampRate(rate: unknown): number {
  const value = typeof rate === 'number' && Number.isFinite(rate) ? rate : 1;
  return round1(Math.min(MAX_RATE, Math.max(MIN_RATE, value)));
}

/** "1.0x" */
export function formatRate(rate: number): string {
  return `${clampRate(rate).toFixed(1)}x`;
}

/** The minus/plus buttons: one tenth at a time, kept on the scale. */
export function stepRate(rate: number, direction: 1 | -1): number {
  return clampRate(round1(rate + direction * RATE_STEP));
}

/** Position of a rate on the scale, 0 at the bottom (0.5) and 1 at the top (3). */
export function rateToPosition(rate: number): number {
  return (clampRate(rate) - MIN_RATE) / (MAX_RATE - MIN_RATE);
}

/**
 * The rate under a drag at `offsetPx` from the bottom of a scale `heightPx`
 * tall: the nearest mark when within SNAP_PX of it, else the raw value to
 * one decimal.
 */
export function rateAtOffset(offsetPx: number, heightPx: number): number {
  if (!(heightPx > 0)) return MIN_RATE;
  const clamped = Math.min(heightPx, Math.max(0, offsetPx));
  let nearest = RATE_MARKS[0]!;
  let distance = Infinity;
  for (const mark of RATE_MARKS) {
    const d = Math.abs(rateToPosition(mark) * heightPx - clamped);
    if (d < distance) [nearest, distance] = [mark, d];
  }
  if (distance <= SNAP_PX) return nearest;
  return clampRate(MIN_RATE + (clamped / heightPx) * (MAX_RATE - MIN_RATE));
}
