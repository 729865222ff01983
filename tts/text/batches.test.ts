// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Section } from '@/reader-engine/model/index.ts';
import type { ChunkResult, ReadingView } from './batches.ts';
import { TTSTextCursor } from './textCursor.ts';
import { sectionPlainText, rangeFromTextOffset } from './walk.ts';

const parse = (body: string) => new DOMParser().parseFromString(`<html lang="en"><body>${body}</body></html>`, 'text/html');

function paragraphs(seed: number, count: number): string {
  return Array.from({ length: count }, (_, p) => {
    const words = Array.from({ length: 25 }, (_, w) => `w${seed}x${p}y${w}`);
    return `<p>Sentence ${seed}-${p} ${words.join(' ')} (aside ${p}) see www.site${p}.com/x now. Then [note] {b} more.</p>`;
  }).join('\n');
}

// Sections: text with leading white space, a table, a non-linear one, one that
// cannot be loaded, a long one, and a link-only one.
const BODIES: Array<string | null | 'nonlinear'> = [
  `\n   ${paragraphs(0, 3)}`,
  `<h2>Table</h2><table><tr><td>Cell A</td><td>Cell B</td></tr></table><p>After the table.</p>`,
  'nonlinear',
  null,
  paragraphs(4, 30),
  '<p><a href="#x">Only a link</a></p>',
];

function book(): { view: ReadingView; docs: Map<number, Document> } {
  const docs = new Map<number, Document>();
  const sections: Section[] = BODIES.map((body, index) => ({
    id: index,
    load: () => '',
    size: 1,
    linear: body === 'nonlinear' ? 'no' : undefined,
    createDocument: () => {
      if (body === null) throw new Error('unreadable');
      const doc = parse(body === 'nonlinear' ? '<p>Not in the reading order.</p>' : body);
      docs.set(index, doc);
      return doc;
    },
  }));
  const first = parse(BODIES[0] as string);
  return { view: { book: { sections }, renderer: { getContents: () => [{ index: 0, doc: first }] } }, docs };
}

/** The batch as displayed: its spoken text with each skipped part put back. */
function displayed(batch: ChunkResult): string {
  let text = batch.text;
  let shift = 0;
  for (const segment of [...(batch.skipPlan ?? [])].sort((a, b) => a.filteredInsertOffset - b.filteredInsertOffset)) {
    const at = segment.filteredInsertOffset + shift;
    text = text.slice(0, at) + segment.text + text.slice(at);
    shift += segment.text.length;
  }
  return text;
}

async function readAll(rules: string[], spec: number | { unit: 'character'; targetLength: number; maxLength: number } = 60) {
  const { view, docs } = book();
  const cursor = new TTSTextCursor({ bookKey: 'b', ttsConfigs: () => ({ ssmlRulesName: rules }) });
  const batches: ChunkResult[] = [];
  for (let batch = await cursor.fetchInitialText(view, null, spec); batch; batch = await cursor.fetchNextText(view, spec)) {
    batches.push(batch);
    if (batches.length > 500) throw new Error('reading does not end');
  }
  return { batches, docs };
}

const squeeze = (text: string) => text.replace(/\s+/g, '');
const readable = [0, 1, 4, 5].map((i) => sectionPlainText(parse(BODIES[i] as string)).text);

describe('reading a book batch by batch', () => {
  it.each([
    ['plain', [] as string[]],
    ['all rules', ['tables', 'links', 'parentheses', 'brackets', 'braces']],
  ])('%s: every readable section once, in order', async (_, rules) => {
    const { batches } = await readAll(rules);
    expect(batches.length).toBeGreaterThan(10);
    expect(squeeze(batches.map(displayed).join(''))).toBe(squeeze(readable.join('')));
    // Each batch starts where the last one's cursor pointed.
    for (let i = 1; i < batches.length; i++) {
      const { sectionIndex, textOffset } = batches[i - 1]!.cursor;
      if (batches[i]!.startSectionIndex === sectionIndex) expect(batches[i]!.startTextOffset).toBe(textOffset);
    }
    if (!rules.length) expect(batches.at(-1)!.hasMore).toBe(false);
  });

  it('with all rules, skipped parts never reach the spoken text', async () => {
    const { batches } = await readAll(['tables', 'links', 'parentheses', 'brackets', 'braces']);
    const spoken = batches.map((b) => b.text).join('');
    for (const gone of ['(aside', 'www.site', '[note]', '{b}', 'Cell A', 'Only a link']) expect(spoken).not.toContain(gone);
    expect(batches.flatMap((b) => b.skipPlan ?? []).some((s) => s.ruleName === 'tables' && s.source === 'skipNames')).toBe(true);
  });

  it('the cursor counts the trimmed leading white space, as the highlight ranges do', async () => {
    const { batches, docs } = await readAll(['parentheses']);
    const next = batches.find((b, i) => i > 0 && b.startSectionIndex === 0)!;
    const range = rangeFromTextOffset(docs.get(0) ?? parse(BODIES[0] as string), next.startTextOffset, 12)!;
    expect(squeeze(next.text).startsWith(squeeze(range.toString()))).toBe(true);
  });

  it('starts from a range in the shown section, in the language of its element', async () => {
    const { view } = book();
    const shown = view.renderer!.getContents()[0]!.doc;
    shown.querySelectorAll('p')[1]!.setAttribute('lang', 'de-AT');
    const range = shown.createRange();
    range.setStart(shown.querySelectorAll('p')[1]!.firstChild!, 9);
    const cursor = new TTSTextCursor({ bookKey: 'b', ttsConfigs: () => ({ ssmlRulesName: [] }) });
    const batch = (await cursor.fetchInitialText(view, range, 60))!;
    expect(batch.text.startsWith('0-1 w0x1y0')).toBe(true);
    expect(batch.lang).toBe('de');
  });

  it('a character record gathers and cuts by characters', async () => {
    const { batches } = await readAll([], { unit: 'character', targetLength: 300, maxLength: 400 });
    expect(Math.max(...batches.map((b) => b.text.length))).toBeLessThanOrEqual(400);
    expect(squeeze(batches.map(displayed).join(''))).toBe(squeeze(readable.join('')));
  });
});
