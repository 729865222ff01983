// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { View } from '@/reader-engine/view';
import { useAnnotatorStore } from '../store/annotator.ts';
import { attachAnnotator, stableRange } from './capture.ts';

const SOURCE = '<p id="a">Le vieil homme marchait.</p><p id="b">Il pleuvait.</p>';
// what whole-book translation appends to a paragraph
const TRANSLATED =
  '<p id="a">Le vieil homme marchait.<br data-translation="yes" data-translation-lang="de"/>' +
  '<span data-translation="yes" data-translation-lang="de" lang="de">DE:Der alte Mann ging.</span></p><p id="b">Il pleuvait.</p>';

function shown(body: string) {
  const doc = new DOMParser().parseFromString(`<html><head></head><body>${body}</body></html>`, 'text/html');
  // the view's own CFI code over one shown section, without a renderer
  const view = {
    book: null,
    renderer: { getContents: () => [{ index: 0, doc }] },
    getCFI: View.prototype.getCFI,
    resolveCFI: View.prototype.resolveCFI,
  } as unknown as View;
  return { doc, view };
}

function textRange(doc: Document, from: [string, string], to: [string, string]): Range {
  const find = ([selector, word]: [string, string]): [Text, number] => {
    const walker = doc.createTreeWalker(doc.querySelector(selector)!, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const at = n.nodeValue!.indexOf(word);
      if (at >= 0) return [n as Text, at];
    }
    throw new Error(`${word} not found`);
  };
  const [start, s] = find(from);
  const [end, e] = find(to);
  const range = doc.createRange();
  range.setStart(start, s);
  range.setEnd(end, e + to[1].length);
  return range;
}

describe('stableRange over inserted translations', () => {
  it.each([
    ['inside the translation', ['#a span', 'alte'], ['#a span', 'Mann'], 'alte Mann'],
    ['from the original into the translation', ['#a', 'homme'], ['#a span', 'alte'], 'homme marchait.DE:Der alte'],
    ['from a translation into the next paragraph', ['#a span', 'Mann'], ['#b', 'pleuvait'], 'Mann ging.Il pleuvait'],
  ] as const)('keeps a selection %s, its CFI naming the same text', (_name, from, to, text) => {
    const { doc, view } = shown(TRANSLATED);
    const range = textRange(doc, [...from], [...to]);
    const stable = stableRange(view, 0, range)!;
    expect(stable.range.toString()).toBe(text);
    const { anchor } = view.resolveCFI(stable.cfi);
    expect(typeof anchor === 'function' && String(anchor(doc))).toBe(text);
  });

  it('gives original text the CFI it has without the translation', () => {
    const plain = shown(SOURCE);
    const withTranslation = shown(TRANSLATED);
    const cfiOf = ({ doc, view }: ReturnType<typeof shown>) => stableRange(view, 0, textRange(doc, ['#a', 'vieil'], ['#b', 'Il']))?.cfi;
    expect(cfiOf(withTranslation)).toBe(cfiOf(plain));
    expect(cfiOf(plain)).toBeTruthy();
  });

  it('leaves reading positions inside a translation at its paragraph', () => {
    const { doc, view } = shown(TRANSLATED);
    const range = textRange(doc, ['#a span', 'alte'], ['#a span', 'Mann']);
    // a position is not an annotation: the translation stays out of its numbering
    expect(view.getCFI(0, range)).not.toBe(view.getCFI(0, range, { inTranslation: true }));
    expect(view.getCFI(0, range)).not.toContain(',');
  });
});

describe('the selection popup across relocations', () => {
  afterEach(() => useAnnotatorStore.getState().clear());

  // a view whose renderer sends its own event first, as the real one does
  function relocating() {
    const { doc } = shown(SOURCE);
    const renderer = Object.assign(new EventTarget(), { getContents: () => [] });
    const view = Object.assign(new EventTarget(), { renderer, deselect() {} }) as unknown as View;
    renderer.addEventListener('relocate', () => view.dispatchEvent(new CustomEvent('relocate', { detail: {} })));
    const detach = attachAnnotator('book', view);
    const select = () => {
      const range = textRange(doc, ['#a', 'vieil'], ['#a', 'homme']);
      useAnnotatorStore.getState().select({ key: 'book', text: range.toString(), cfi: 'epubcfi(/6/2!/4/2,/1:3,/1:14)', range, index: 0, translated: false });
      useAnnotatorStore.getState().showPopup();
    };
    const move = (reason: string) => renderer.dispatchEvent(new CustomEvent('relocate', { detail: { reason } }));
    return { select, move, detach };
  }

  it('keeps the popup and places it again when the page is laid out in place, and closes it when the page changes', () => {
    const { select, move, detach } = relocating();
    select();
    const layouts = useAnnotatorStore.getState().layouts;
    move('anchor');
    move('anchor');
    expect(useAnnotatorStore.getState()).toMatchObject({ popupVisible: true, layouts: layouts + 2 });
    for (const reason of ['page', 'scroll', 'navigation']) {
      select();
      move(reason);
      expect(useAnnotatorStore.getState().selection, reason).toBeNull();
    }
    detach();
    select();
    move('page');
    expect(useAnnotatorStore.getState().popupVisible).toBe(true);
  });
});
