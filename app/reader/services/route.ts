// The reader route's query: which book to open and whether to rebuild it.

/** The first key of `ids`; keys are joined by "+" (a space once decoded). */
export function firstBookKey(ids: string | null | undefined): string {
  return (ids ?? '').split(/[+\s]+/).find(Boolean) ?? '';
}

export const isForcedReload = (value: string | null | undefined) => value === 'true' || value === '1';
