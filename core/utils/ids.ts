// Ids that may come as numbers, strings or nothing.

export function normalizeId(value: unknown): string | undefined {
  return value == null || value === '' ? undefined : String(value);
}

/** Two ids that are both present and equal. */
export function sameId(a: unknown, b: unknown): boolean {
  const left = normalizeId(a);
  return left !== undefined && left === normalizeId(b);
}
