// Citations located in the open book through the view's search.
import type { View } from '@/reader-engine/view';
import { locatePassage, withTimeout } from './passageSearch.ts';

interface SearchHit {
  cfi?: string;
  subitems?: { cfi?: string }[];
}

/** The first result's CFI of one search, '' when none. */
export async function firstSearchResult(view: View, query: string): Promise<string> {
  try {
    for await (const record of view.search({ query, hideAnnotations: true })) {
      if (record === 'done' || (typeof record === 'object' && 'progress' in record)) continue;
      const hit = record as SearchHit;
      const cfi = hit.cfi ?? hit.subitems?.[0]?.cfi;
      if (cfi) return cfi;
    }
    return '';
  } finally {
    view.clearSearch();
  }
}

export function getCfiByContent(view: View, text: string): Promise<string> {
  return locatePassage(text, withTimeout((query) => firstSearchResult(view, query)));
}
