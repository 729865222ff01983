// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { textPositionInRange, textWalker } from './index.ts';

// <p>ab<b>cd</b>ef</p><p>gh</p>: text nodes ab, cd, ef, gh.
function fixture() {
  const doc = new DOMParser().parseFromString('<html><body><p>ab<b>cd</b>ef</p><script>x</script><p>gh</p></body></html>', 'text/html');
  const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
  const nodes: Node[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
  const [ab, cd, ef, , gh] = nodes;
  return { doc, ab: ab!, cd: cd!, ef: ef!, gh: gh! };
}

describe('textWalker', () => {
  it('hands over the body text nodes without script and makes ranges over them', () => {
    const { doc } = fixture();
    const [out] = [...textWalker(doc, function* (strs, makeRange) {
      yield { strs, text: makeRange(0, 1, 2, 1).toString() };
    })];
    expect(out).toEqual({ strs: ['ab', 'cd', 'ef', 'gh'], text: 'bcde' });
  });

  it('walks only the nodes a range touches', () => {
    const { doc, cd, ef } = fixture();
    const range = doc.createRange();
    range.setStart(cd, 1);
    range.setEnd(ef, 1);
    expect([...textWalker(range, function* (strs) { yield strs; })]).toEqual([['cd', 'ef']]);
  });
});

describe('textPositionInRange', () => {
  const { doc, ab, cd, ef, gh } = fixture();
  // The range's text is "bcdefg": from ab offset 1 to gh offset 1.
  const range = doc.createRange();
  range.setStart(ab, 1);
  range.setEnd(gh, 1);

  it.each<[string, number, number, [Node, number, Node, number] | null]>([
    ['inside the first node', 0, 1, [ab, 1, ab, 2]],
    ['across an element', 0, 3, [ab, 1, cd, 2]],
    ['starting at a node boundary', 1, 2, [cd, 0, cd, 2]],
    ['to the range end', 3, 3, [ef, 0, gh, 1]],
    ['past the range end', 3, 4, null],
    ['negative start', -1, 2, null],
    ['zero length', 1, 0, null],
    ['fractional start', 0.5, 1, null],
    ['unsafe length', 0, Number.MAX_SAFE_INTEGER + 1, null],
  ])('%s', (_name, start, length, expected) => {
    const found = textPositionInRange(range, start, length);
    if (!expected) return expect(found).toBeNull();
    const [startNode, startNodeOffset, node, offset] = expected;
    expect(found).toEqual({ startNode, startNodeOffset, node, offset, parentElement: startNode.parentElement });
  });

  it('reads a range inside one text node', () => {
    const inner = doc.createRange();
    inner.setStart(ef, 0);
    inner.setEnd(ef, 2);
    expect(textPositionInRange(inner, 1, 1)).toMatchObject({ startNode: ef, startNodeOffset: 1, node: ef, offset: 2 });
  });
});
