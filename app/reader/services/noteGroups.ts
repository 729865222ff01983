// Annotations by chapter: grouped by the spine step of their CFI, in CFI
// order, as the notes drawer and the notes page list them.
import { compare, isCFI, parse, type Path } from '@/reader-engine/epubcfi';

function spineStep(position: string): number {
  try {
    const cfi = parse(position);
    const path: Path | undefined = Array.isArray(cfi) ? cfi[0] : cfi.parent[0];
    return path?.[1]?.index ?? Number.MAX_SAFE_INTEGER;
  } catch {
    return Number.MAX_SAFE_INTEGER;
  }
}

function safeCompare(a: string, b: string): number {
  if (!isCFI(a) || !isCFI(b)) return isCFI(a) ? -1 : isCFI(b) ? 1 : 0;
  try {
    return compare(a, b);
  } catch {
    return 0;
  }
}

export interface ChapterGroup<T> {
  step: number;
  /** The first chapter label among the group's entries. */
  chapter: string;
  items: T[];
}

export function groupByChapter<T>(items: readonly T[], position: (item: T) => string, chapter: (item: T) => string): ChapterGroup<T>[] {
  const groups = new Map<number, T[]>();
  for (const item of items) {
    const step = spineStep(position(item));
    groups.set(step, [...(groups.get(step) ?? []), item]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => a - b)
    .map(([step, list]) => {
      const sorted = [...list].sort((a, b) => safeCompare(position(a), position(b)));
      return { step, chapter: sorted.map(chapter).find(Boolean) ?? '', items: sorted };
    });
}
