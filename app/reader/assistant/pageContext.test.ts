// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import { pageContext } from './pageContext.ts';

function page(paragraphs: string[]): Document {
  const doc = document.implementation.createHTMLDocument('t');
  doc.body.innerHTML = `<section>${paragraphs.map((p, i) => `<p id="p${i}">${p}</p>`).join('\n')}</section>`;
  return doc;
}

const rangeOver = (doc: Document, from: string, to: string) => {
  const range = doc.createRange();
  range.setStart(doc.getElementById(from)!.firstChild!, 0);
  range.setEnd(doc.getElementById(to)!.firstChild!, 3);
  return range;
};

describe('the context of the page shown', () => {
  test('is taken around the middle text of the range, within the selection limit', () => {
    const doc = page(['Alpha one.', 'Bravo two.', 'Charlie three.', 'Delta four.', 'Echo five.', 'Foxtrot six.', 'Golf seven.']);
    // p1 .. p5 hold five pieces: the third (p3) is the middle one.
    const context = pageContext(rangeOver(doc, 'p1', 'p5'));
    expect(context).toContain('Delta four.');
    expect(context).toContain('Alpha one.');
    expect(context).toContain('Golf seven.');
    expect(context.indexOf('Charlie three.')).toBeLessThan(context.indexOf('Delta four.'));
  });

  test('a long page gives at most about the limit, centred on the middle piece', () => {
    const long = (tag: string) => `${tag} ${'word '.repeat(400)}end.`;
    const doc = page([long('A'), long('B'), 'Middle piece here.', long('C'), long('D')]);
    const context = pageContext(rangeOver(doc, 'p0', 'p4'));
    expect(context).toContain('Middle piece here.');
    expect(context.length).toBeLessThanOrEqual(1200);
  });

  test('no range, or a range without text, gives nothing', () => {
    expect(pageContext(null)).toBe('');
    const doc = page(['   ', ' ']);
    const range = doc.createRange();
    range.selectNodeContents(doc.body);
    expect(pageContext(range)).toBe('');
  });
});
