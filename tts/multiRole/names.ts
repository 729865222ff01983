// Plan names hold 20 units; an ASCII letter is half a unit, anything else one.
export const PLAN_NAME_UNITS = 20;

const isAsciiLetter = (ch: string) => /^[A-Za-z]$/.test(ch);

export function nameUnits(name: string): number {
  let units = 0;
  for (const ch of name) units += isAsciiLetter(ch) ? 0.5 : 1;
  return units;
}

/** The longest start of `name` that fits; never splits a character. */
export function clampPlanName(name: string, max = PLAN_NAME_UNITS): string {
  let units = 0;
  let out = '';
  for (const ch of name) {
    units += isAsciiLetter(ch) ? 0.5 : 1;
    if (units > max) break;
    out += ch;
  }
  return out;
}
