// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TTS } from './index.ts';
import type { Granularity, TargetIntersectingDetail, TTSOptions, TTSRenderer } from './index.ts';
import { textWalker } from '../text-walker/index.ts';
import { Overlayer } from '../overlayer/index.ts';

const html = (body: string) => new DOMParser().parseFromString(`<html lang="en"><body>${body}</body></html>`, 'text/html');

function setup(doc: Document, granularity: Granularity = 'sentence', renderer: TTSRenderer | null = null, options: TTSOptions = {}) {
  const highlight = vi.fn<(range: Range) => void>();
  const events: TargetIntersectingDetail[] = [];
  doc.addEventListener('tts-target-intersecting', (event) => events.push((event as CustomEvent).detail));
  const tts = new TTS(doc, textWalker, highlight, granularity, renderer, options);
  const highlighted = () => highlight.mock.calls.map(([range]) => range.toString());
  return { tts, highlight, highlighted, events };
}

/** The mark names of an SSML answer and the text each one starts. */
const spoken = (ssml: string | undefined) =>
  [...(ssml ?? '').matchAll(/<mark name="(\d+)"\/>([^<]*)/g)].map(([, name, text]) => `${name}:${text}`);

const marksOf = (tts: TTS, count: number) =>
  Array.from({ length: count }, (_, index) => tts.setMark(String(index))?.toString());

describe('segmentation', () => {
  it('joins a sentence that ends after a title with the next one', () => {
    const { tts } = setup(html('<p>Dr. Who met Mr. Smith at home. They left.</p>'));
    expect(spoken(tts.start())).toEqual(['0:Dr. Who met Mr. Smith at home. ', '1:They left.']);
  });

  it('does not join words: the title and its period are separate, and the period has no mark', () => {
    const { tts } = setup(html('<p>Mr. Smith</p>'), 'word');
    expect(spoken(tts.start())).toEqual(['0:Mr. ', '1:Smith']);
    expect(marksOf(tts, 3)).toEqual(['Mr', 'Smith', undefined]);
  });

  it('keeps offsets aligned across CR, LF and CR LF', () => {
    const doc = html('<p id="p"></p>');
    const p = doc.getElementById('p')!;
    p.append('One\r\ntwo\rthree', doc.createElement('b'), '\nfour five');
    p.querySelector('b')!.append('six\r\nseven');
    const { tts } = setup(doc, 'word');
    tts.start();
    expect(marksOf(tts, 7)).toEqual(['One', 'two', 'threesix', 'seven', 'four', 'five', undefined]);
  });

  it('maps sentences spanning several nodes', () => {
    const { tts } = setup(html('<p>First <i>half</i> here. <b>Second</b> one.</p>'));
    tts.start();
    expect(marksOf(tts, 2)).toEqual(['First half here. ', 'Second one.']);
  });
});

describe('moving through blocks', () => {
  const doc = () => html('<h1>Title</h1><p>Alpha one. Beta two.</p><div> \n </div><p>Gamma three. Delta four.</p>');

  it('numbers marks from "0" in every block and skips blank blocks', () => {
    const { tts } = setup(doc());
    expect(spoken(tts.start())).toEqual(['0:Title']);
    expect(spoken(tts.next())).toEqual(['0:Alpha one. ', '1:Beta two.']);
    expect(spoken(tts.next())).toEqual(['0:Gamma three. ', '1:Delta four.']);
    expect(tts.next()).toBeUndefined();
    expect(spoken(tts.prev())).toEqual(['0:Alpha one. ', '1:Beta two.']);
  });

  it('has nothing to say for a body without text', () => {
    expect(setup(html(' <p> </p> ')).tts.start()).toBeUndefined();
  });

  it('moves by sentence within and across blocks, highlighting each', () => {
    const { tts, highlighted } = setup(doc());
    tts.start();
    expect(spoken(tts.nextSentence())).toEqual(['0:Alpha one. ', '1:Beta two.']);
    expect(spoken(tts.nextSentence())).toEqual(['1:Beta two.']);
    expect(spoken(tts.nextSentence())).toEqual(['0:Gamma three. ', '1:Delta four.']);
    expect(spoken(tts.prevSentence())).toEqual(['1:Beta two.']);
    expect(spoken(tts.prevSentence())).toEqual(['0:Alpha one. ', '1:Beta two.']);
    expect(highlighted()).toEqual(['Alpha one. ', 'Beta two.', 'Gamma three. ', 'Beta two.', 'Alpha one. ']);
  });

  it('goes back to the last mark of the section from the end', () => {
    const { tts } = setup(doc());
    expect(spoken(tts.prevSentence(true))).toEqual(['1:Delta four.']);
    expect(tts.getCurrentRange()?.toString()).toBe('Delta four.');
  });

  it('keeps the mark on a block move only when asked, and highlights the whole block', () => {
    const { tts, highlighted } = setup(doc());
    tts.start();
    tts.setMark('0');
    tts.next(true, true);
    expect(tts.resume()).toContain('<mark name="0"/>Alpha');
    expect(highlighted()).toEqual(['Title', 'Alpha one. Beta two.']);
  });

  it('resumes from the current mark', () => {
    const { tts } = setup(doc());
    expect(spoken(tts.resume())).toEqual(['0:Title']);
    tts.next();
    tts.setMark('1');
    expect(spoken(tts.resume())).toEqual(['1:Beta two.']);
    expect(spoken(tts.start())).toEqual(['0:Title']);
  });

  it('starts from a range at the first mark at or after it', () => {
    const d = doc();
    const { tts, highlighted } = setup(d);
    const delta = d.querySelectorAll('p')[1]!.firstChild!;
    const range = d.createRange();
    range.setStart(delta, 3);
    expect(spoken(tts.from(range))).toEqual(['1:Delta four.']);
    expect(highlighted()).toEqual([]);
    expect(spoken(tts.from(range, true, { highlight: false }))).toEqual(['1:Delta four.']);
    expect(highlighted()).toEqual([]);
    tts.from(range, true);
    expect(highlighted()).toEqual(['Delta four.']);
    expect(tts.getCurrentRange()?.toString()).toBe('Delta four.');
  });

  it('answers nothing for a range of another document', () => {
    const { tts } = setup(doc());
    const other = html('<p>Elsewhere.</p>');
    const range = other.createRange();
    range.selectNodeContents(other.body);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(tts.from(range)).toBeUndefined();
  });
});

describe('setMark', () => {
  it('highlights and fires only when the mark changes', () => {
    const { tts, highlighted, events } = setup(html('<p>One here. Two there.</p>'), 'sentence', {
      getContents: () => [{ doc: document, index: 4 }],
    });
    tts.start();
    expect(tts.setMark('1')?.toString()).toBe('Two there.');
    expect(tts.setMark('1')?.toString()).toBe('Two there.');
    expect(tts.setMark('9')).toBeUndefined();
    expect(highlighted()).toEqual(['Two there.']);
    expect(events).toEqual([{ intersecting: true, sectionIndex: 4, range: expect.anything(), mark: '1' }]);
    expect(tts.getCurrentRange()?.toString()).toBe('Two there.');
  });
});

describe('word highlight', () => {
  function wordSetup() {
    const doc = html('<p>the cat and <i>the</i> dog</p>');
    const overlayer = { add: vi.fn(), remove: vi.fn() };
    const { tts } = setup(doc, 'sentence', { getContents: () => [{ doc, index: 0, overlayer }] });
    tts.start();
    tts.setMark('0');
    const drawn = () => overlayer.add.mock.calls.map(([, range]) => [(range as Range).startContainer.textContent, (range as Range).startOffset]);
    return { tts, overlayer, drawn };
  }

  it('searches each word from the last word position', () => {
    const { tts, overlayer, drawn } = wordSetup();
    for (const word of ['the', 'cat', 'and', 'the']) tts.setHighlightWords('0', { currentChar: word });
    expect(drawn()).toEqual([
      ['the cat and ', 0],
      ['the cat and ', 4],
      ['the cat and ', 8],
      ['the', 0],
    ]);
    expect(overlayer.add).toHaveBeenLastCalledWith('wordHighlight', expect.anything(), Overlayer.highlight, {
      color: 'rgba(107,121,251,0.4)',
      opacity: 1,
    });
  });

  it('takes the word from the plain text and answers a remover', () => {
    const { tts, overlayer, drawn } = wordSetup();
    const remove = tts.setHighlightWords('0', { plainText: 'the dog', charIndex: 4, charLength: 3 });
    expect(drawn()).toEqual([[' dog', 1]]);
    remove?.();
    expect(overlayer.remove).toHaveBeenCalledWith('wordHighlight');
  });

  it.each([
    ['charIndex -1', { plainText: 'the', charIndex: -1, charLength: 3 }],
    ['an empty word', { currentChar: '' }],
    ['a word not in the sentence', { currentChar: 'bird' }],
  ])('draws nothing for %s', (_, options) => {
    const { tts, overlayer } = wordSetup();
    expect(tts.setHighlightWords('0', options)).toBeUndefined();
    expect(overlayer.add).not.toHaveBeenCalled();
  });

  it('searches from the start again after a move or a reset', () => {
    const { tts, drawn } = wordSetup();
    tts.setHighlightWords('0', { currentChar: 'dog' });
    tts.resetLastVoiceTextIndex();
    tts.setHighlightWords('0', { currentChar: 'the' });
    expect(drawn()).toEqual([
      [' dog', 1],
      ['the cat and ', 0],
    ]);
  });
});

describe('viewport observation', () => {
  let observers: StubObserver[];
  class StubObserver {
    observed = new Set<Element>();
    disconnect = vi.fn();
    constructor(
      readonly callback: IntersectionObserverCallback,
      readonly options: IntersectionObserverInit,
    ) {
      observers.push(this);
    }
    observe(element: Element) {
      this.observed.add(element);
    }
    unobserve(element: Element) {
      this.observed.delete(element);
    }
    report(isIntersecting: boolean) {
      const [target] = this.observed;
      this.callback([{ target, isIntersecting } as IntersectionObserverEntry], this as never);
    }
  }

  beforeEach(() => {
    observers = [];
    vi.stubGlobal('IntersectionObserver', StubObserver);
  });
  afterEach(() => vi.unstubAllGlobals());

  function observed(scrollContainer?: Element) {
    const doc = html('<p id="a">One here. Two there.</p><p id="b">Three now.</p>');
    const shown = html('<p>Shown.</p>');
    const context = setup(doc, 'sentence', { getContents: () => [{ doc: shown, index: 2 }], scrollContainer });
    context.tts.start();
    context.tts.setMark('0');
    return { ...context, doc, shown, observer: observers[0]! };
  }

  it('observes the element of the current mark at threshold 0.5, one at a time', () => {
    const { tts, doc, observer } = observed();
    expect(observer.options).toEqual({ threshold: 0.5 });
    expect([...observer.observed]).toEqual([doc.getElementById('a')]);
    tts.nextSentence();
    tts.nextSentence();
    expect([...observer.observed]).toEqual([doc.getElementById('b')]);
    expect(observers).toHaveLength(1);
  });

  it('calls the highlight callback only while the target is visible', () => {
    const { tts, observer, highlighted, events } = observed();
    observer.report(false);
    tts.setMark('1');
    expect(highlighted()).toEqual(['One here. ']);
    observer.report(true);
    expect(highlighted()).toEqual(['One here. ', 'Two there.']);
    expect(events.map(({ intersecting, mark }) => [intersecting, mark])).toEqual([
      [true, '0'],
      [false, '1'],
      [true, '1'],
    ]);
  });

  it('tells which side the target left to when there is a scroll container', () => {
    const container = document.createElement('div');
    container.getBoundingClientRect = () => ({ left: 0, top: 100 }) as DOMRect;
    const { doc, observer, events } = observed(container);
    doc.getElementById('a')!.getBoundingClientRect = () => ({ left: 0, top: 40 }) as DOMRect;
    observer.report(false);
    expect(events.at(-1)).toMatchObject({ intersecting: false, dir: 'before', sectionIndex: 2, mark: '0' });
    observer.report(true);
    doc.getElementById('a')!.getBoundingClientRect = () => ({ left: 0, top: 900 }) as DOMRect;
    observer.report(false);
    expect(events.at(-1)).toMatchObject({ intersecting: false, dir: 'after' });
  });

  it('fires for the view only while observing, and remembers the state when asked', () => {
    const doc = html('<p>One here.</p>');
    const { tts, highlight } = setup(doc);
    const other = html('<p>Other.</p>');
    const heard: TargetIntersectingDetail[] = [];
    other.addEventListener('tts-target-intersecting', (event) => heard.push((event as CustomEvent).detail));
    tts.fireTtsTargetIntersecting({ intersecting: false, sectionIndex: 3, doc: other }, true);
    expect(heard).toEqual([]);
    tts.start();
    tts.setMark('0');
    tts.fireTtsTargetIntersecting({ intersecting: false, sectionIndex: 3, doc: other }, true);
    expect(heard).toEqual([{ intersecting: false, sectionIndex: 3, range: expect.anything(), mark: '0' }]);
    highlight.mockClear();
    tts.next(true);
    expect(highlight).not.toHaveBeenCalled();
  });

  it('stops observing and reports the target visible on the shown document', () => {
    const { tts, observer, shown, highlight } = observed();
    const heard: TargetIntersectingDetail[] = [];
    shown.addEventListener('tts-target-intersecting', (event) => heard.push((event as CustomEvent).detail));
    observer.report(false);
    tts.destroyObserve();
    expect(observer.disconnect).toHaveBeenCalled();
    expect(heard).toMatchObject([{ intersecting: true, sectionIndex: 2 }]);
    highlight.mockClear();
    tts.nextSentence();
    expect(highlight).toHaveBeenCalledTimes(1);
    expect(observers).toHaveLength(2);
  });
});
