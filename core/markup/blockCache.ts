// Rendered answer blocks shared between bubbles: the streamed answer's
// blocks come back unchanged in its stored bubble. The elements carry no
// handler of their own bubble (see markupClickHandler), so sharing is safe.
import type { ReactNode } from 'react';
import { renderAnswerMarkup } from './markdown.ts';

const MAX_BLOCKS = 400;
const MAX_CHARS = 400_000;

const blocks = new Map<string, ReactNode[]>();
let chars = 0;

/** The answer markup of one block, rendered once while it stays among the recent ones. */
export function cachedAnswerBlock(source: string): ReactNode[] {
  const hit = blocks.get(source);
  if (hit) {
    // Map order is use order: the oldest is evicted first.
    blocks.delete(source);
    blocks.set(source, hit);
    return hit;
  }
  const nodes = renderAnswerMarkup(source);
  if (source.length > MAX_CHARS) return nodes;
  blocks.set(source, nodes);
  chars += source.length;
  for (const [key] of blocks) {
    if (blocks.size <= MAX_BLOCKS && chars <= MAX_CHARS) break;
    blocks.delete(key);
    chars -= key.length;
  }
  return nodes;
}

export function clearAnswerBlockCache(): void {
  blocks.clear();
  chars = 0;
}
