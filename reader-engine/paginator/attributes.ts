// Attribute values of the element, read every render.

/** A percentage of the view height for the header and footer rows. */
export function marginPercent(value: string | null): number | null {
  if (value === null) return null;
  const n = Number.parseFloat(value);
  if (!Number.isFinite(n)) return 5;
  return Math.min(20, Math.max(0, n));
}

/** A length in pixels ("48px", "48"); `fallback` for anything else. */
export function pixels(value: string | null, fallback: number): number {
  if (value === null) return fallback;
  const n = Number.parseFloat(value);
  return Number.isFinite(n) && n >= 0 ? n : fallback;
}

/** The gap as a fraction of the page (attribute "7%"). */
export function gapFraction(value: string | null): number {
  const n = value === null ? Number.NaN : Number.parseFloat(value);
  const percent = Number.isFinite(n) && n >= 0 && n < 100 ? n : 7;
  return percent / 100;
}

export function maxColumnCount(value: string | null): number {
  const n = value === null ? Number.NaN : Number.parseInt(value, 10);
  return Number.isFinite(n) && n >= 1 ? n : 2;
}

/** Column width: the attribute, or with "auto" the view split by the maximum count. */
export function maxInlineSize(value: string | null, viewWidth: number, columns: number): number {
  if (value?.trim() === 'auto') return Math.max(1, Math.ceil(viewWidth / columns));
  return pixels(value, 720);
}
