// The drawer title's hidden gesture: 20 clicks, each less than 1500 ms after
// the one before, show the switches that are otherwise hidden.
export const HIDDEN_CLICKS = 20;
export const HIDDEN_CLICK_GAP_MS = 1500;

export function createTitleClickCounter(now: () => number = () => performance.now()) {
  let count = 0;
  let last = -Infinity;
  return {
    /** One click; true once the gesture is complete. */
    click(): boolean {
      const t = now();
      count = t - last < HIDDEN_CLICK_GAP_MS ? count + 1 : 1;
      last = t;
      return count >= HIDDEN_CLICKS;
    },
  };
}
