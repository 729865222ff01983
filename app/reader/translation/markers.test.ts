// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { batchParagraphs } from './batching.ts';
import { markText, restoreFormatMarkers, type FormatMarker } from './markers.ts';
import { isFootnoteMarkerText, paragraphText, segmentIdOf, snippetOf } from './paragraphText.ts';

const em: FormatMarker = { id: '1', tag: 'em', attrs: [['class', 'x']], lockedText: '', isVoid: false };

function html(fragment: DocumentFragment): string {
  const box = document.createElement('div');
  box.append(fragment);
  return box.innerHTML;
}

function paragraph(markup: string): Element {
  const box = document.createElement('div');
  box.innerHTML = markup;
  return box.firstElementChild!;
}

describe('format markers', () => {
  it.each([
    ['A [[FMT_1]]b[[/FMT_1]] c', 'A <em class="x">b</em> c'],
    ['A [[FMT_1]]b c', 'A <em class="x">b c</em>'],
    ['A [[/FMT_1]]b [[FMT_9]]c', 'A b c'],
    ['', ''],
  ])('%j restores to %j', (text, expected) => {
    expect(html(restoreFormatMarkers(document, text, [em]))).toBe(expected);
  });

  it('marks inline elements, keeps code literal, drops notes and reads other elements as text', () => {
    const p = paragraph('<div>Run <code>ls -l</code> then<br/>see <b>this<sup>1</sup></b> <span class="note">[3]</span><p>and that</p>.</div>');
    const marked = markText(p);
    expect(marked.markedText).toBe('Run [[FMT_1]]ls -l[[/FMT_1]] then[[FMT_2]][[/FMT_2]]see [[FMT_3]]this[[/FMT_3]] and that.');
    expect(marked.hasLiteralChild).toBe(true);
    expect(marked.formatMarkers.map((m) => [m.tag, m.lockedText, m.isVoid])).toEqual([['code', 'ls -l', false], ['br', '', true], ['b', '', false]]);
    const back = restoreFormatMarkers(document, 'Lance [[FMT_1]]rm -rf[[/FMT_1]] puis[[FMT_2]]x[[/FMT_2]]vois [[FMT_3]]ceci[[/FMT_3]].', marked.formatMarkers);
    expect(html(back)).toBe('Lance <code>ls -l</code> puis<br>xvois <b>ceci</b>.');
  });

  it('an unknown tag becomes a span and a failing attribute is skipped', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const odd: FormatMarker = { id: '1', tag: 'blink', attrs: [['bad name', '1'], ['title', 't']], lockedText: '', isVoid: false };
    expect(html(restoreFormatMarkers(document, '[[FMT_1]]x[[/FMT_1]]', [odd]))).toBe('<span title="t">x</span>');
    warn.mockRestore();
  });

  it('service text never becomes markup', () => {
    expect(html(restoreFormatMarkers(document, '<img src=x onerror=alert(1)> [[FMT_1]]<b>[[/FMT_1]]', [em]))).toBe('&lt;img src=x onerror=alert(1)&gt; <em class="x">&lt;b&gt;</em>');
  });
});

describe('paragraph text', () => {
  it('normalises blanks and line breaks and leaves out scripts and notes', () => {
    expect(paragraphText(paragraph('<p>  a\u00a0 b<br>  <br><br><br>c<script>x</script><sup>2</sup>\r\n d </p>'))).toBe('a b\n\nc\nd');
  });

  it.each([
    ['[12]', true],
    ['（3）', true],
    ['(see 12)', false],
    ['12', false],
    ['[a]', false],
  ])('%j is a footnote marker: %s', (text, expected) => {
    expect(isFootnoteMarkerText(text)).toBe(expected);
  });

  it('slugs segment ids and cuts long snippets', () => {
    expect(segmentIdOf(3, 7, 'Chap_01.xhtml#p?x')).toBe('section-3-block-7-chap-01');
    expect(segmentIdOf(-1, 0)).toBe('section-0-block-0');
    expect(snippetOf('  short  ')).toBe('short');
    expect(snippetOf('abcdefghij-KLMNOPQRST')).toBe('abcdefghij...KLMNOPQRST');
  });
});

describe('batches', () => {
  const para = (i: number) => ({ cfi: `/6/${i}`, segmentId: `s${i}`, markedText: `p${i}` });

  it('seven 100-word paragraphs make 4 batches, the first holding the 1st and 5th', () => {
    const batches = batchParagraphs([0, 1, 2, 3, 4, 5, 6].map(para), () => 100);
    expect(batches.map((b) => b.map((p) => p.segmentId))).toEqual([['s0', 's4'], ['s1', 's5'], ['s2', 's6'], ['s3']]);
  });

  it('balances words: long paragraphs alone, short ones shared', () => {
    const words = [300, 20, 20, 20, 300];
    const batches = batchParagraphs([0, 1, 2, 3, 4].map(para), (p) => words[Number(p.segmentId.slice(1))]!);
    expect(batches.map((b) => b.map((p) => p.segmentId))).toEqual([['s0'], ['s1', 's3'], ['s2'], ['s4']]);
  });
});
