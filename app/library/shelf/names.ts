// Name limits of the shelf's dialogs, and the pin times of a pin action.
const NAME_UNITS = 20;

/** Half a unit for ASCII, one for anything wider. */
const unitsOf = (char: string): number => ((char.codePointAt(0) ?? 0) < 0x80 ? 0.5 : 1);

/** The trimmed name, cut before the character that would pass 20 units. */
export function limitBookName(text: string): string {
  let units = 0;
  let out = '';
  for (const char of text.trim()) {
    units += unitsOf(char);
    if (units > NAME_UNITS) break;
    out += char;
  }
  return out;
}

/** The first item gets the largest time, so it stays first among the pinned. */
export function pinTimes(count: number, pinned: boolean, now: number): number[] {
  return Array.from({ length: count }, (_, i) => (pinned ? now + (count - i) : 0));
}

/** A title for a message: at most 30 characters, then "...". */
export function shortTitle(title: string | undefined): string {
  const chars = [...(title ?? '')];
  return chars.length > 30 ? `${chars.slice(0, 30).join('')}...` : chars.join('');
}
