// The HSL steps the theme palettes are derived with, worked on unrounded RGB
// as the palettes were first made, so every palette keeps its hex values.
export interface Rgb {
  r: number;
  g: number;
  b: number;
}

interface Hsl {
  h: number;
  s: number;
  l: number;
}

const clamp01 = (value: number) => Math.min(1, Math.max(0, value));

// A share of `max` in [0, 1]; a percentage keeps two decimals, cut off.
function share(value: number, max: number, percent = false): number {
  let n = Math.min(max, Math.max(0, value));
  if (percent) n = parseInt(`${n * max}`, 10) / 100;
  if (Math.abs(n - max) < 0.000001) return 1;
  return (n % max) / max;
}

function toHsl({ r, g, b }: Rgb): Hsl {
  const [rr, gg, bb] = [share(r, 255), share(g, 255), share(b, 255)];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const l = (max + min) / 2;
  if (max === min) return { h: 0, s: 0, l };
  const d = max - min;
  const s = l > 0.5 ? d / (2 - max - min) : d / (max + min);
  let h: number;
  if (max === rr) h = (gg - bb) / d + (gg < bb ? 6 : 0);
  else if (max === gg) h = (bb - rr) / d + 2;
  else h = (rr - gg) / d + 4;
  return { h: (h / 6) * 360, s, l };
}

function hue(p: number, q: number, t: number): number {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1 / 6) return p + (q - p) * 6 * t;
  if (t < 1 / 2) return q;
  if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
  return p;
}

function fromHsl(hsl: Hsl): Rgb {
  const h = share(hsl.h, 360);
  const s = share(hsl.s * 100, 100, true);
  const l = share(hsl.l * 100, 100, true);
  let [r, g, b] = [l, l, l];
  if (s !== 0) {
    const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const p = 2 * l - q;
    [r, g, b] = [hue(p, q, h + 1 / 3), hue(p, q, h), hue(p, q, h - 1 / 3)];
  }
  const channel = (value: number) => {
    const bounded = Math.min(255, Math.max(value * 255, 0));
    return bounded < 1 ? Math.round(bounded) : bounded;
  };
  return { r: channel(r), g: channel(g), b: channel(b) };
}

/** `#rgb` or `#rrggbb`. */
export function parseHex(hex: string): Rgb {
  const digits = hex.replace(/^#/, '');
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join('') : digits;
  const at = (i: number) => parseInt(full.slice(i, i + 2), 16);
  return { r: at(0), g: at(2), b: at(4) };
}

export function toHex({ r, g, b }: Rgb): string {
  return `#${[r, g, b].map((c) => Math.round(c).toString(16).padStart(2, '0')).join('')}`;
}

const step = (colour: Rgb, change: (hsl: Hsl) => Hsl) => fromHsl(change(toHsl(colour)));

/** Lightness up by `amount` points of a hundred (down when negative). */
export const lighten = (colour: Rgb, amount: number) => step(colour, (hsl) => ({ ...hsl, l: clamp01(hsl.l + amount / 100) }));
export const desaturate = (colour: Rgb, amount: number) => step(colour, (hsl) => ({ ...hsl, s: clamp01(hsl.s - amount / 100) }));
/** The neighbour on a wheel of 30: 24 degrees back. */
export const analogous = (colour: Rgb) => step(colour, (hsl) => ({ ...hsl, h: (((hsl.h - 36 + 720) % 360) + 12) % 360 }));
/** The next of three colours evenly round the wheel. */
export const triad = (colour: Rgb) => step(colour, (hsl) => ({ ...hsl, h: (hsl.h + 120) % 360 }));
