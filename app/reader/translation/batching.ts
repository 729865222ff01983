// Word-balanced batches of paragraphs for the whole-book translation requests.
export const BATCH_TARGET_WORDS = 200;

export interface BatchItem {
  cfi: string;
  segmentId: string;
  markedText: string;
}

/** Batches in request order; each keeps its paragraphs in document order. */
export function batchParagraphs<T extends BatchItem>(paragraphs: T[], countWords: (p: T) => number): T[][] {
  if (paragraphs.length === 0) return [];
  const words = paragraphs.map((p) => Math.max(1, countWords(p)));
  const total = words.reduce((a, b) => a + b, 0);
  const count = Math.max(1, Math.min(paragraphs.length, Math.ceil(total / BATCH_TARGET_WORDS)));
  const capacity = Math.ceil(paragraphs.length / count);
  const batches = Array.from({ length: count }, () => ({ words: 0, members: [] as number[] }));
  const order = paragraphs.map((_, i) => i).sort((a, b) => words[b]! - words[a]! || a - b);
  const first = (b: { members: number[] }) => (b.members.length ? Math.min(...b.members) : Infinity);
  for (const i of order) {
    const open = batches.filter((b) => b.members.length < capacity);
    const pool = open.length ? open : batches;
    let best = pool[0]!;
    for (const b of pool.slice(1)) {
      if (b.words < best.words || (b.words === best.words && (b.members.length < best.members.length || (b.members.length === best.members.length && first(b) < first(best))))) best = b;
    }
    best.words += words[i]!;
    best.members.push(i);
  }
  return batches
    .filter((b) => b.members.length)
    .sort((a, b) => first(a) - first(b))
    .map((b) => b.members.sort((x, y) => x - y).map((i) => paragraphs[i]!));
}

/** Fully and partly visible paragraphs batched together, preloaded ones after them. */
export function orderedBatches<T extends BatchItem & { isPreload?: boolean }>(paragraphs: T[], countWords: (p: T) => number): T[][] {
  const visible = paragraphs.filter((p) => !p.isPreload);
  const preload = paragraphs.filter((p) => p.isPreload);
  return [...batchParagraphs(visible, countWords), ...batchParagraphs(preload, countWords)];
}
