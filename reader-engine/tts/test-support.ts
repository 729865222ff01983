// Small stand-ins for the text walker and its position helper, so the speech
// marks can be tested before the real ones are in this branch.
import type { MakeRange } from './segment.ts';
import type { TextPosition } from './tts.ts';

function textNodes(range: Range): Text[] {
  const root = range.commonAncestorContainer;
  if (root.nodeType === 3) return [root as Text];
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, 0x4);
  const nodes: Text[] = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (range.intersectsNode(node) && !node.parentElement?.closest('script,style')) nodes.push(node as Text);
  }
  return nodes;
}

export function* walkText<T>(target: Document | Range, consumer: (strs: string[], makeRange: MakeRange) => Iterable<T>) {
  let range = target as Range;
  if (!('commonAncestorContainer' in target)) {
    range = target.createRange();
    range.selectNodeContents(target.body);
  }
  const nodes = textNodes(range);
  const doc = range.startContainer.ownerDocument!;
  yield* consumer(
    nodes.map((node) => node.data),
    (a, ao, b, bo) => {
      const made = doc.createRange();
      made.setStart(nodes[a]!, ao);
      made.setEnd(nodes[b]!, bo);
      return made;
    },
  );
}

export function positionInRange(range: Range, start: number, length: number): TextPosition | null {
  let before = 0;
  let first: [Text, number] | null = null;
  for (const node of textNodes(range)) {
    const from = node === range.startContainer ? range.startOffset : 0;
    const to = node === range.endContainer ? range.endOffset : node.length;
    if (!first && start < before + to - from) first = [node, from + start - before];
    if (first && start + length <= before + to - from) {
      return { startNode: first[0], startNodeOffset: first[1], node, offset: from + start + length - before, parentElement: first[0].parentElement };
    }
    before += to - from;
  }
  return null;
}
