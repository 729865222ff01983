// The one-line search box holds 200 units: letters, digits, punctuation and
// symbols of the Latin range count half, any other character one.
export const BOX_UNITS = 200;

const HALF = /^[\x21-\x7e\s]$/;

export function unitsOf(char: string): number {
  return HALF.test(char) ? 0.5 : 1;
}

/** The text cut where it would pass the limit (whole code points). */
export function cutToUnits(text: string, limit = BOX_UNITS): string {
  let used = 0;
  let end = 0;
  for (const char of text) {
    used += unitsOf(char);
    if (used > limit) break;
    end += char.length;
  }
  return text.slice(0, end);
}
