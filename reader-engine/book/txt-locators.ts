// A text book is kept as the EPUB made from it; its chapter map ties each
// EPUB chapter to a character offset in the original text.

export interface TxtChapterEntry {
  chapterIndex: number;
  charOffset: number;
  length: number;
}

const ASSERTED_CHAPTER = /\[chap(?:ter)?(\d+)/i;
const SPINE_STEP = /^(?:epubcfi\()?\/6\/(\d+)/;

function chapterIndexOfCfi(cfi: string): number | null {
  const asserted = ASSERTED_CHAPTER.exec(cfi);
  if (asserted) return Number(asserted[1]) - 1;
  const step = SPINE_STEP.exec(cfi);
  const k = step ? Number(step[1]) : NaN;
  return k % 2 === 0 ? k / 2 - 1 : null;
}

export function txtCharOffsetFromCfi(cfi: string, map: readonly TxtChapterEntry[] | null | undefined): number | null {
  if (!map?.length) return null;
  const index = chapterIndexOfCfi(cfi);
  if (index === null || index < 0) return null;
  return map.find((entry) => entry.chapterIndex === index)?.charOffset ?? null;
}

const chapterCfi = (entry: TxtChapterEntry) => `epubcfi(/6/${2 * (entry.chapterIndex + 1)}!/4)`;

/** The chapter holding the offset, then its neighbours nearest first. */
export function txtChapterCfis(charOffset: number, map: readonly TxtChapterEntry[] | null | undefined): string[] {
  if (!map?.length) return [];
  const sorted = [...map].sort((a, b) => a.charOffset - b.charOffset);
  let at = 0;
  sorted.forEach((entry, i) => {
    if (entry.charOffset <= charOffset) at = i;
  });
  return [0, 1, -1, 2, -2]
    .map((step) => sorted[at + step])
    .filter((entry): entry is TxtChapterEntry => entry !== undefined)
    .map(chapterCfi);
}
