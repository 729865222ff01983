// @vitest-environment jsdom
import { describe, expect, test } from 'vitest';
import type { BookNote } from '@/core/db';
import { cfiRelation, highlightToRemove, joinTexts, liveNotes, mergeSelection, selectionState, type Relation } from './annotations.ts';

/** A range in the text of paragraph `p` of the second section, from offset a to b. */
const r = (a: number, b: number, p = 2) => `epubcfi(/6/4!/4/${p},/1:${a},/1:${b})`;
/** A range from paragraph p1 offset a to paragraph p2 offset b. */
const across = (p1: number, a: number, p2: number, b: number) => `epubcfi(/6/4!/4,/${p1}/1:${a},/${p2}/1:${b})`;

describe('the relation of a new range to an existing one', () => {
  test.each<[string, string, string, Relation]>([
    ['the same range', r(0, 10), r(0, 10), 'equal'],
    ['around it in the same node', r(0, 20), r(5, 10), 'contains'],
    ['inside it in the same node', r(5, 10), r(0, 20), 'contained'],
    ['partly over it', r(0, 10), r(5, 15), 'overlap'],
    ['touching its end', r(10, 20), r(0, 10), 'disjoint'],
    ['after it', r(0, 5, 4), r(0, 5, 2), 'disjoint'],
    // started in another node and extending past it: not "contains"
    ['around it, from an earlier paragraph', across(2, 3, 6, 5), r(0, 10, 4), 'overlap'],
    ['around it, from the same paragraph', across(4, 0, 6, 5), across(4, 2, 4, 8), 'contains'],
    ['a point', 'epubcfi(/6/4!/4/2/1:0)', r(0, 10), 'invalid'],
    ['no CFI', 'nonsense', r(0, 10), 'invalid'],
  ])('%s', (_name, a, b, relation) => {
    expect(cfiRelation(a, b)).toBe(relation);
  });
});

const plain = (id: string, cfi: string): BookNote => ({ id, type: 'annotation', cfi, text: 'x', note: null as never });
const note = (id: string, cfi: string): BookNote => ({ id, type: 'annotation', cfi, text: 'x', note: 'thought' });

describe('the selection state', () => {
  test.each<[string, string, BookNote[], number]>([
    ['nothing there', r(0, 10), [], 1],
    ['one plain highlight crossed', r(0, 10), [plain('a', r(5, 15))], 2],
    ['exactly a plain highlight', r(0, 10), [plain('a', r(0, 10))], 3],
    ['a note crossed', r(0, 10), [note('n', r(5, 15))], 4],
    ['inside a note', r(2, 4), [note('n', r(0, 10))], 5],
    ['inside a plain highlight and a note', r(2, 4), [plain('a', r(0, 10)), note('n', r(1, 9))], 6],
    ['a plain highlight and a note crossed', r(5, 15), [plain('a', r(0, 8)), note('n', r(12, 20))], 7],
    ['around one plain highlight', r(0, 20), [plain('a', r(5, 10))], 8],
    ['around two plain highlights', r(0, 30), [plain('a', r(5, 10)), plain('b', r(15, 20))], 9],
    ['around one note', r(0, 20), [note('n', r(5, 10))], 10],
    ['a note crossed inside a plain highlight', r(5, 10), [plain('a', r(0, 20)), note('n', r(8, 30))], 10],
    ['around two notes', r(0, 30), [note('n', r(5, 10)), note('m', r(15, 20))], 11],
    ['around a plain highlight and a note', r(0, 30), [plain('a', r(5, 10)), note('n', r(15, 20))], 12],
    ['two notes crossed', r(5, 25), [note('n', r(0, 10)), note('m', r(20, 30))], 13],
    ['two plain highlights crossed', r(5, 25), [plain('a', r(0, 10)), plain('b', r(20, 30))], 14],
    ['a plain highlight crossed from another paragraph', across(2, 3, 6, 5), [plain('a', r(0, 10, 4))], 2],
    ['a deleted highlight', r(0, 10), [{ ...plain('a', r(0, 10)), deletedAt: 1 }], 1],
    ['bookmarks', r(0, 10), [{ id: 'b', type: 'bookmark', cfi: r(0, 10) }], 1],
  ])('%s: state %i', (_name, cfi, notes, state) => {
    expect(selectionState({ text: 'sel', cfi }, notes)).toBe(state);
  });

  test('no text or no CFI is state 1', () => {
    expect(selectionState({ text: '', cfi: r(0, 1) }, [plain('a', r(0, 1))])).toBe(1);
    expect(selectionState({ text: 'x' }, [plain('a', r(0, 1))])).toBe(1);
  });

  test('"Remove Highlight" inside a highlight and a note takes the highlight, never the note', () => {
    const notes = [note('n', r(1, 9)), plain('a', r(0, 10))];
    expect(highlightToRemove(r(2, 4), notes, 6)?.id).toBe('a');
    expect(highlightToRemove(r(2, 4), notes, 3)?.id).toBe('n');
  });
});

describe('merging', () => {
  test.each([
    ['hello wor', 'world', 'hello world'],
    ['abc', 'xyz', 'abcxyz'],
    ['a long text', 'long', 'a long text'],
    ['ab', 'abab', 'abab'],
  ])('"%s" and "%s" join as "%s"', (a, b, joined) => {
    expect(joinTexts(a, b)).toBe(joined);
  });

  test('the union of ranges runs from the earlier start to the later end; one that grows too much is skipped', () => {
    document.body.innerHTML = '<p>The quick brown fox jumps over the lazy dog.</p><p>Another paragraph entirely.</p>';
    const text = document.body.firstChild!.firstChild!;
    const other = document.body.lastChild!.firstChild!;
    const ranges: Record<string, Range> = {};
    const make = (node: Node, a: number, b: number, key: string) => {
      const range = document.createRange();
      range.setStart(node, a);
      range.setEnd(node, b);
      ranges[key] = range;
      return range;
    };
    make(text, 4, 15, 'sel');
    make(text, 10, 19, 'fox');
    make(other, 0, 7, 'far');
    const logs: string[] = [];
    const result = mergeSelection(
      { cfi: 'sel', text: 'quick brown', range: ranges.sel },
      [
        { id: 'fox', type: 'annotation', cfi: 'fox', text: 'brown fox' },
        { id: 'far', type: 'annotation', cfi: 'far', text: 'Another' },
      ],
      {
        resolve: (cfi) => ranges[cfi] ?? null,
        cfiOf: (range) => `cfi:${range.startOffset}-${range.endOffset}`,
        log: (m) => logs.push(m),
      },
    );
    expect(result).toMatchObject({ cfi: 'cfi:4-19', text: 'quick brown fox' });
    expect(result.merged.map((n) => n.id)).toEqual(['fox']);
    expect(logs).toHaveLength(1);
    expect(logs[0]).toMatch(/^\[highlight\] not merged: /);
  });

  test('the saved list drops deleted entries and keeps the last of a duplicate', () => {
    const list = liveNotes([plain('a', r(0, 1)), { ...plain('a', r(0, 1)), text: 'newer' }, { ...plain('b', r(2, 3)), deletedAt: 5 }]);
    expect(list).toEqual([{ ...plain('a', r(0, 1)), text: 'newer' }]);
  });
});
