// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import * as CFI from './index.ts';

const xhtml = (body: string) =>
  new DOMParser().parseFromString(
    `<html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${body}</body></html>`,
    'application/xhtml+xml',
  );

const SMALL = '<p id="a">Hello <em>big</em> world</p><p>two</p><div><p>deep</p></div>';

// The parser merges CDATA into text, so the run is built by hand; jsdom
// cannot set a range inside CDATA, so only the walk over SMALL visits offsets.
function small(): Document {
  const doc = xhtml(SMALL);
  const p = doc.querySelectorAll('p')[1]!;
  p.append(doc.createCDATASection(' cdata'), doc.createTextNode(' runs'));
  return doc;
}

function allPoints(doc: Document): [Node, number][] {
  const points: [Node, number][] = [];
  const walk = (node: Node) => {
    const length = node.nodeType === 3 || node.nodeType === 4 ? node.nodeValue!.length : node.childNodes.length;
    for (let i = 0; i <= length; i++) points.push([node, i]);
    node.childNodes.forEach(walk);
  };
  walk(doc.body);
  return points;
}

const isText = (n: Node | null | undefined) => !!n && (n.nodeType === 3 || n.nodeType === 4);

// Before a text node is that node's offset 0; the end of a text node that
// runs on into another is the next one's offset 0.
const canonical = ([node, offset]: [Node, number]): [Node, number] => {
  const child = node.childNodes[offset];
  if (node.nodeType === 1 && isText(child)) return [child!, 0];
  if (isText(node) && offset === node.nodeValue!.length && isText(node.nextSibling)) return [node.nextSibling!, 0];
  return [node, offset];
};

const samePoint = (doc: Document, x: [Node, number], y: [Node, number]) => {
  const a = canonical(x);
  const b = canonical(y);
  const r = doc.createRange();
  r.setStart(a[0], a[1]);
  const s = doc.createRange();
  s.setStart(b[0], b[1]);
  return r.compareBoundaryPoints(Range.START_TO_START, s) === 0;
};

describe('parse and write', () => {
  test.each([
    'epubcfi(/6/4[chap01ref]!/4[body01]/10[para05]/3:10)',
    'epubcfi(/6/4!/4/10,/2/1:1,/3:4)',
    'epubcfi(/6/4!/4/2/1:0[xx,y;s=b])',
    'epubcfi(/6/4!/4/2[an^[id^]^,with^;odd^=chars^(^)^^])',
    'epubcfi(/6/4!/4/3:5~12.5@10:20)',
    'epubcfi(/4/2/1:3[;s=a])',
  ])('%s round-trips', (cfi) => {
    expect(CFI.toString(CFI.parse(cfi))).toBe(cfi);
  });

  test('steps carry index, id, offset, text assertion and side', () => {
    expect(CFI.parse('epubcfi(/6/4[c^]1]!/4/1:7[a^,b,c;s=b])')).toEqual([
      [{ index: 6 }, { index: 4, id: 'c]1' }],
      [{ index: 4 }, { index: 1, offset: 7, text: ['a,b', 'c'], side: 'b' }],
    ]);
  });

  test('a range has its parent, start and end', () => {
    const range = CFI.parse('epubcfi(/6/4!/4/10,/2/1:1,:4)') as CFI.RangeCFI;
    expect(range.parent).toEqual([[{ index: 6 }, { index: 4 }], [{ index: 4 }, { index: 10 }]]);
    expect(range.start).toEqual([[{ index: 2 }, { index: 1, offset: 1 }]]);
    expect(CFI.collapse('epubcfi(/6/4!/4/10/3,:1,:4)', true)).toBe('epubcfi(/6/4!/4/10/3:4)');
  });

  test('writes an offset only on a text step', () => {
    expect(CFI.toString([[{ index: 4, offset: 3 }, { index: 3, offset: 2 }]])).toBe('epubcfi(/4/3:2)');
  });

  test.each(['epubcfi(/6/x)', 'epubcfi(/6/4[open)', 'epubcfi(/4,/2)', 'epubcfi(/4/2.5)'])('%s is rejected', (cfi) => {
    expect(() => CFI.parse(cfi)).toThrow(Error);
  });

  test('joinIndir, isCFI and the index form', () => {
    expect(CFI.joinIndir('epubcfi(/6/4)', 'epubcfi(/4/2,/1:0,/1:3)')).toBe('epubcfi(/6/4!/4/2,/1:0,/1:3)');
    expect(CFI.isCFI('epubcfi(/6/2)')).toBe(true);
    expect(CFI.isCFI('/6/2')).toBe(false);
    expect(CFI.fake.fromIndex(3)).toBe('epubcfi(/6/8)');
    expect(CFI.fake.toIndex((CFI.parse('epubcfi(/6/8)') as CFI.Path[])[0]!)).toBe(3);
  });

  test('calibre positions and highlights address the spine', () => {
    expect(CFI.fromCalibrePos('epubcfi(/8/2/4/1:10)')).toBe('epubcfi(/6/8!/2/4/1:10)');
    expect(CFI.fromCalibreHighlight({ spine_index: 2, start_cfi: '/4/2/1:3', end_cfi: '/4/6/1:2' })).toBe(
      'epubcfi(/6/6!/4,/2/1:3,/6/1:2)',
    );
  });
});

describe('compare', () => {
  test('orders positions, ranges by start then end', () => {
    const sorted = [
      'epubcfi(/6/2!/4/2/1:0)',
      'epubcfi(/6/2!/4/2/1:5)',
      'epubcfi(/6/2!/4/2,/1:5,/3:1)',
      'epubcfi(/6/2!/4/2,/1:5,/3:2)',
      'epubcfi(/6/2!/4/2/3)',
      'epubcfi(/6/2!/4/4)',
      'epubcfi(/6/4)',
      'epubcfi(/6/4!/2)',
    ];
    const shuffled = [...sorted].reverse();
    expect(shuffled.sort(CFI.compare)).toEqual(sorted);
    expect(CFI.compare('epubcfi(/6/2!/4/2/1:5)', 'epubcfi(/6/2!/4/2/1:5)')).toBe(0);
  });
});

describe('ranges', () => {
  test('toRange(fromRange(r)) lands on the same point at every offset', () => {
    const doc = xhtml(SMALL);
    const points = allPoints(doc);
    expect(points.length).toBeGreaterThan(30);
    for (const point of points) {
      const range = doc.createRange();
      range.setStart(point[0], point[1]);
      const cfi = CFI.fromRange(range);
      const back = CFI.toRange(doc, CFI.parse(cfi))!;
      expect(samePoint(doc, [back.startContainer, back.startOffset], point), cfi).toBe(true);
    }
  });

  test('without a filter every point is numbered as by the full child index', () => {
    const doc = xhtml(`${SMALL}<!-- note --><p>x<!-- between -->y</p>`);
    const last = doc.querySelectorAll('p')[3]!;
    last.append(doc.createTextNode(''), doc.createTextNode('z'), doc.createElement('br'));
    doc.body.append(doc.createTextNode('tail'));
    const accept = () => CFI.FILTER.ACCEPT;
    const points = allPoints(doc);
    for (const [i, start] of points.entries()) {
      for (const end of [start, points[Math.min(points.length - 1, i + 3)]!, points.at(-1)!]) {
        const range = doc.createRange();
        range.setStart(...start);
        range.setEnd(...end);
        // a point inside a comment fails alike on both paths
        const cfiOf = (filter?: CFI.NodeFilterFn) => {
          try {
            return CFI.fromRange(range, filter);
          } catch (error) {
            return String(error);
          }
        };
        expect(cfiOf(), `${i}`).toBe(cfiOf(accept));
      }
    }
  });

  test('a range keeps both ends through the shared parent', () => {
    const doc = small();
    const [, second] = Array.from(doc.querySelectorAll('p'));
    const range = doc.createRange();
    range.setStart(doc.getElementById('a')!.lastChild!, 2);
    range.setEnd(second!.firstChild!, 3);
    const cfi = CFI.fromRange(range);
    expect(cfi).toBe('epubcfi(/4,/2[a]/3:2,/4/1:3)');
    const back = CFI.toRange(doc, cfi)!;
    expect(back.toString()).toBe(range.toString());
  });

  test('adjacent text and CDATA nodes count as one run', () => {
    const doc = small();
    const after = doc.querySelectorAll('p')[1]!.childNodes[2]!;
    const range = doc.createRange();
    range.setStart(after, 1);
    expect(CFI.fromRange(range)).toBe('epubcfi(/4/4/1:10)');
    const back = CFI.toRange(doc, 'epubcfi(/4/4/1:10)')!;
    expect([back.startContainer, back.startOffset]).toEqual([after, 1]);
  });

  test('an id assertion on the last step wins when the element exists', () => {
    const doc = small();
    const range = CFI.toRange(doc, 'epubcfi(/4/98[a])')!;
    expect(range.startContainer.childNodes[range.startOffset]).toBe(doc.getElementById('a'));
  });

  test('strict conversion throws on a missing step; a filter tries shorter prefixes', () => {
    const doc = small();
    expect(() => CFI.toRange(doc, 'epubcfi(/4/20/1:0)')).toThrow();
    const accept = () => CFI.FILTER.ACCEPT;
    const range = CFI.toRange(doc, 'epubcfi(/4/6/2/8/1:0)', accept)!;
    expect(range.startContainer).toBe(doc.querySelector('div > p'));
    expect(CFI.toRange(doc, 'epubcfi(/9/1:0)', accept)).toBeNull();
  });

  test('rejected nodes are left out of the numbering', () => {
    const plain = xhtml('<p>one two</p><p>three</p>');
    const mixed = xhtml('<p>one two</p><p data-t="yes">un deux</p><p>three</p>');
    const filter = (n: Node) => ((n as Element).getAttribute?.('data-t') === 'yes' ? CFI.FILTER.REJECT : CFI.FILTER.ACCEPT);
    const range = mixed.createRange();
    range.setStart(mixed.querySelectorAll('p')[2]!.firstChild!, 2);
    const cfi = CFI.fromRange(range, filter);
    expect(cfi).toBe('epubcfi(/4/4/1:2)');
    const back = CFI.toRange(plain, cfi)!;
    expect(back.startContainer.nodeValue).toBe('three');
  });

  test('fromElements and toElement agree', () => {
    const doc = small();
    const deep = doc.querySelector('div > p')!;
    const [cfi] = CFI.fromElements([deep]);
    expect(cfi).toBe('epubcfi(/4/6/2)');
    expect(CFI.toElement(doc, (CFI.parse(cfi!) as CFI.Path[])[0]!)).toBe(deep);
  });
});
