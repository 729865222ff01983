// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { paragraphPages } from '../../tools/fixtures/pdf/paragraph-pages.ts';
import { highlightWord, hoverContinuation } from './highlight.ts';
import { createParagraphLayer, mergeLines } from './paragraph-layer.ts';
import { ParagraphModel } from './paragraph-model.ts';

let model: ParagraphModel;

/** Shows pages as page documents do: a layer per page, redrawn through its hook. */
function show(pageIndex: number) {
  const doc = document.implementation.createHTMLDocument();
  const element = doc.createElement('div');
  doc.body.append(element);
  const layer = createParagraphLayer(doc, element, pageIndex, model, (page, hovered) => hoverContinuation(model, page, hovered));
  model.onRedraw(pageIndex, () => layer.draw(612, 792));
  layer.draw(612, 792);
  return element;
}

const boxes = (el: HTMLElement, selector = '.pdfParagraphBox') => [...el.querySelectorAll<HTMLElement>(selector)];

beforeEach(() => {
  const { pages, continuations } = paragraphPages();
  model = new ParagraphModel(4);
  model.setPages(pages);
  model.setContinuations(continuations);
});

describe('the paragraph layer', () => {
  it('draws segment boxes line by line with the settings on the layer', () => {
    const layer = show(2);
    expect(layer.dataset).toMatchObject({ paragraphBoxes: 'off', backgroundOnly: 'off', characterBoxes: 'off' });
    const keys = new Set(boxes(layer).map((b) => b.dataset.segmentKey));
    expect(keys).toEqual(new Set(model.boxRecord(2)!.segments.map((s) => `${s.blockIndex}:${s.segmentIndex}`)));
    expect(boxes(layer).filter((b) => b.classList.contains('pdfParagraphBoxConnected')).map((b) => b.dataset.blockIndex)).toEqual(
      expect.arrayContaining(['2']),
    );
    expect(layer.querySelectorAll('.pdfParagraphHoverExpansionGroup').length).toBe(keys.size);

    model.setSettings({ paragraphSplitEnabled: false, paragraphBoxEnabled: true });
    expect(boxes(layer).map((b) => b.dataset.segmentKey)).toEqual(['0', '1', '2']);
    expect(layer.dataset.paragraphBoxes).toBe('on');
  });

  it('marks the spoken sentence and word', () => {
    const layer = show(3);
    highlightWord(model, 3, 37, '港口很安静，船都回来了。', 6, 2);
    const active = boxes(layer, '.pdfParagraphBoxActive');
    expect(active.length).toBeGreaterThan(0);
    for (const box of active) {
      expect(box.dataset.blockIndex).toBe('1');
      expect(box.classList).toContain('pdfParagraphBoxOutlineOnly');
      expect(box.classList).toContain('pdfParagraphBoxActiveExpanded');
    }
    const chars = boxes(layer, '.pdfCharacterBox');
    expect(chars.map((c) => c.className)).toEqual([
      'pdfCharacterBox pdfCharacterBoxType-text pdfCharacterBoxActive',
      'pdfCharacterBox pdfCharacterBoxType-text pdfCharacterBoxActive',
    ]);

    model.setSettings({ characterBoxEnabled: true });
    const texts = model.boxRecord(3)!.characters;
    expect(boxes(layer, '.pdfCharacterBox').length).toBe(texts.filter((c) => !/^\p{P}+$/u.test(c.text)).length);
  });

  it('reports a click on a box with the offset of its segment', () => {
    const layer = show(2);
    const clicks: unknown[] = [];
    model.clickHandler = (target) => clicks.push(target);
    const box = boxes(layer).find((b) => b.dataset.segmentKey === '1:0')!;
    const event = new MouseEvent('click', { bubbles: true, cancelable: true });
    box.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    const segment = model.boxRecord(2)!.segments.find((s) => s.blockIndex === 1 && s.segmentIndex === 0)!;
    expect(clicks).toEqual([{ sectionIndex: 2, textOffset: segment.start }]);
    expect(boxes(layer, '.pdfParagraphBoxActive').every((b) => b.dataset.segmentKey === '1:0')).toBe(true);
  });

  it('shows the other half of a continued paragraph while one half is hovered', () => {
    const first = show(2);
    const second = show(3);
    const last = boxes(first).filter((b) => b.dataset.blockIndex === '2').at(-1)!;
    const x = parseFloat(last.style.left) + 1;
    const y = parseFloat(last.style.top) + 1;
    const doc = first.ownerDocument;
    doc.dispatchEvent(new MouseEvent('pointermove', { clientX: x, clientY: y }));
    expect(last.classList).toContain('pdfParagraphBoxHovered');
    expect(doc.documentElement.classList).toContain('pdf-paragraph-hover');
    const counterpart = boxes(second, '.pdfParagraphBoxConnectedHover');
    expect(counterpart.length).toBeGreaterThan(0);
    expect(counterpart.every((b) => b.dataset.blockIndex === '0')).toBe(true);

    doc.documentElement.dispatchEvent(new MouseEvent('pointerleave'));
    expect(boxes(second, '.pdfParagraphBoxConnectedHover')).toEqual([]);
  });

  it('draws nothing without a usable page size', () => {
    model.setPages([{ page_idx: 0, page_size: [0, 792], para_blocks: [{ markdown: 'Text.', bbox: [0, 0, 10, 10] }] }]);
    expect(show(0).children.length).toBe(0);
  });
});

describe('line merging', () => {
  it.each([
    ['boxes on one line', [[0, 0, 6, 12], [6, 1, 12, 13]], [[0, 0, 12, 13]]],
    ['a box overlapping by less than half goes to a new line', [[0, 0, 6, 12], [0, 7, 6, 19]], [[0, 0, 6, 12], [0, 7, 6, 19]]],
    ['a small box inside a tall line joins it', [[0, 0, 6, 24], [6, 10, 9, 14]], [[0, 0, 9, 24]]],
  ] as const)('%s', (_name, input, lines) => {
    expect(mergeLines(input.map((b) => [...b] as [number, number, number, number]))).toEqual(lines);
  });
});
