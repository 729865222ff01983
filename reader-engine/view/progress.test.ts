// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { TocItem } from '../model/index.ts';
import { TOCProgress } from './progress.ts';

const html = (body: string) => new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');

// The last id repeats the second: only its first section holds the items.
const ids = ['cover', 'a', 'b', 'c', 'd', 'e', 'a'];
const docs: Record<string, Document> = {
  a: html('<p id="lead">lead</p><p id="top">top</p><p id="s1">one</p><p id="s1x">one x</p>'),
  d: html('<p id="x">x</p><p id="d2">two</p>'),
};

const toc = (): TocItem[] => [
  { label: 'A', href: 'a#top' },
  {
    label: 'A1',
    href: 'a#s1',
    subitems: [
      { label: 'A1x', href: 'a#s1x' },
      { label: 'B', href: 'b' },
    ],
  },
  { label: 'Missing', href: 'zz#q' },
  { label: 'Broken', href: '!' },
  { label: 'B again', href: 'b' },
  { label: 'D', href: 'd#nowhere' },
  { label: 'D2', href: 'd#d2' },
];

const split = (href: string): [string, string | null] => {
  if (href === '!') throw new Error('bad href');
  const [id, fragment] = href.split('#');
  return [id!, fragment ?? null];
};
const splitters = {
  'at once': split,
  later: async (href: string) => split(href),
};

const rangeAt = (doc: Document, id: string) => {
  const range = doc.createRange();
  range.setStart(doc.getElementById(id)!.firstChild!, 1);
  return range;
};

// [section, where the range starts (none: the section as a whole), the item that covers it]
const cases: [number, string | null, string | null][] = [
  [0, null, null],
  [1, null, 'A'],
  [1, 'lead', null],
  [1, 'top', 'A'],
  [1, 's1', 'A1'],
  [1, 's1x', 'A1x'],
  [2, null, 'B'],
  [3, null, 'B again'],
  [4, null, 'D'],
  [4, 'x', 'D'],
  [4, 'd2', 'D2'],
  [5, null, 'D2'],
  [6, null, 'D2'],
  [7, null, null],
];

describe('TOCProgress', () => {
  it.each(Object.entries(splitters))('finds the item covering each section and point when hrefs split %s', async (_, splitHref) => {
    const progress = new TOCProgress();
    expect(progress.getProgress(1)).toBeUndefined();
    await progress.init({ toc: toc(), ids, splitHref, getFragment: (doc, id) => doc.getElementById(id as string) });
    const found = cases.map(([index, at]) => {
      const range = at ? rangeAt(docs[ids[index]!]!, at) : null;
      return progress.getProgress(index, range)?.label ?? null;
    });
    expect(found).toEqual(cases.map(([, , label]) => label));
  });

  it('numbers the items depth first', async () => {
    const items = toc();
    await new TOCProgress().init({ toc: items, ids, splitHref: split, getFragment: () => null });
    expect([items[1]!.id, items[1]!.subitems!.map((i) => i.id), items[2]!.id]).toEqual([1, [2, 3], 4]);
  });
});
