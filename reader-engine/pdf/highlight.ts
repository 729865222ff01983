// The sentence and the word being spoken, marked on the page boxes; and the
// click on a paragraph box that starts reading there.
import { advanceNonSpace, locateEither, locateSentence, nonSpaceCount, skipSpace, type TextMatch } from './locate.ts';
import type { PageCharacter, PageTextRecord } from './page-text.ts';
import { segmentKey, type HoverRelation, type ParagraphModel } from './paragraph-model.ts';

interface PageRange {
  pageIndex: number;
  start: number;
  end: number;
}

const overlaps = (a: { start: number; end: number }, start: number, end: number) => a.start < end && a.end > start;
const ONLY_PUNCTUATION = /^[\p{P}\s]+$/u;

export function highlightParagraph(model: ParagraphModel, pageIndex: number, textOffset: number, sentence: string) {
  const record = model.speechRecord(pageIndex);
  if (!record) return null;
  const wanted = String(sentence ?? '').replace(/\.\s*$/, '').trim();
  const expected = Math.min(Math.max(0, Number(textOffset) || 0), record.text.length);
  const ranges = findRanges(model, pageIndex, wanted, expected, record);

  const keep = new Set(ranges.map((r) => r.pageIndex));
  for (const other of model.highlightedPages()) {
    if (!keep.has(other)) {
      model.clearHighlight(other);
      model.redraw(other);
    }
  }
  let firstBlock = -1;
  for (const range of ranges) {
    const block = markRange(model, range);
    if (firstBlock < 0) firstBlock = block;
    model.redraw(range.pageIndex);
  }
  return { pageIndex: ranges[0]!.pageIndex, matchedOffset: ranges[0]!.start, blockIndex: firstBlock };
}

function findRanges(model: ParagraphModel, pageIndex: number, sentence: string, expected: number, record: PageTextRecord): PageRange[] {
  for (const [first, near] of [
    [pageIndex, expected],
    [pageIndex - 1, null],
  ] as const) {
    const join = model.join(first);
    if (!join) continue;
    for (const prefix of [false, true]) {
      const m = locateSentence(join.text, sentence, near ?? join.boundary, prefix);
      if (m && m.start < join.boundary && m.end > join.boundary) {
        return [
          { pageIndex: first, start: m.start, end: join.boundary },
          { pageIndex: first + 1, start: 0, end: m.end - join.boundary },
        ];
      }
    }
  }
  const candidates: [number, number][] = [[pageIndex, expected]];
  const before = model.speechRecord(pageIndex - 1);
  if (before) candidates.push([pageIndex - 1, before.text.length]);
  if (model.speechRecord(pageIndex + 1)) candidates.push([pageIndex + 1, 0]);
  for (const prefix of [false, true]) {
    for (const [page, near] of candidates) {
      const m = locateSentence(model.speechRecord(page)!.text, sentence, near, prefix);
      if (m) return [{ pageIndex: page, ...m }];
    }
  }
  return [{ pageIndex, start: expected, end: advanceNonSpace(record.text, expected, nonSpaceCount(sentence)) }];
}

/** Marks the paragraph and segment a range falls in; answers the block. */
function markRange(model: ParagraphModel, range: PageRange): number {
  const record = model.speechRecord(range.pageIndex)!;
  const para =
    record.paragraphs.find((p) => overlaps(p, range.start, range.end)) ?? record.paragraphs.find((p) => p.end > range.start);
  const state = model.highlight(range.pageIndex);
  state.blocks.clear();
  state.segments.clear();
  state.characters.clear();
  if (!para) return -1;
  state.blocks.add(para.blockIndex);
  const segments = (model.boxRecord(range.pageIndex)?.segments ?? []).filter((s) => s.blockIndex === para.blockIndex);
  const segment = segments.find((s) => overlaps(s, range.start, range.end)) ?? segments.find((s) => s.end > range.start);
  if (segment) state.segments.add(segmentKey(segment.blockIndex, segment.segmentIndex));
  return para.blockIndex;
}

export function highlightWord(
  model: ParagraphModel,
  pageIndex: number,
  textOffset: number,
  sentence: string,
  charIndex: number,
  charLength: number,
): { pageIndex: number; blockIndex: number } | false {
  if (typeof charIndex !== 'number' || !Number.isFinite(charIndex) || charIndex < 0) return false;
  const points = Array.from(String(sentence ?? ''));
  const before = points.slice(0, charIndex).join('');
  const word = points.slice(charIndex).join('').slice(0, Math.max(1, Math.trunc(charLength) || 0));
  if (!word.trim() || ONLY_PUNCTUATION.test(word)) return false;
  const record = model.boxRecord(pageIndex);
  if (!record) return false;
  const expected = Math.min(Math.max(0, Number(textOffset) || 0), record.text.length);

  let target = { pageIndex, record };
  let span: TextMatch;
  let spill: { pageIndex: number; end: number } | null = null;
  const join = model.join(pageIndex);
  const joined = join && locateEither(join.text, sentence, expected);
  if (join && joined && joined.start < join.boundary && joined.end > join.boundary) {
    span = wordSpan(join.text, joined.start, before, word);
    const next = model.boxRecord(pageIndex + 1);
    if (span.start >= join.boundary && next) {
      target = { pageIndex: pageIndex + 1, record: next };
      span = { start: span.start - join.boundary, end: span.end - join.boundary };
    } else if (span.end > join.boundary && next) {
      spill = { pageIndex: pageIndex + 1, end: span.end - join.boundary };
      span = { start: span.start, end: join.boundary };
    }
  } else {
    const m = locateEither(record.text, sentence, expected);
    span = wordSpan(record.text, m?.start ?? expected, before, word);
  }
  const covered = target.record.text.slice(span.start, span.end);
  if (!spill && (!covered.trim() || ONLY_PUNCTUATION.test(covered))) return false;

  const chars = wordCharacters(target.record.characters, span);
  if (!chars.length) return false;
  const first = chars[0]!;
  const segment = target.record.segments.find(
    (s) => s.blockIndex === first.blockIndex && s.start <= first.start && first.start < s.end,
  );
  const spillChars = spill ? model.boxRecord(spill.pageIndex)!.characters.filter((c) => c.start < spill!.end) : [];

  const state = model.highlight(target.pageIndex);
  const key = segment ? segmentKey(segment.blockIndex, segment.segmentIndex) : null;
  const indices = new Set(chars.map((c) => c.index));
  const answer = { pageIndex: target.pageIndex, blockIndex: first.blockIndex };
  const unchanged =
    !spill &&
    sameSet(state.characters, indices) &&
    (key ? state.segments.size === 1 && state.segments.has(key) : state.segments.size === 0) &&
    model.highlightedPages().every((p) => p === target.pageIndex || model.highlight(p).characters.size === 0);
  if (unchanged) return answer;

  state.characters = indices;
  state.segments = new Set(key ? [key] : []);
  state.blocks = new Set([first.blockIndex]);
  for (const other of model.highlightedPages()) {
    if (other === target.pageIndex || other === spill?.pageIndex) continue;
    const s = model.highlight(other);
    if (s.characters.size) {
      s.characters.clear();
      model.redraw(other);
    }
  }
  if (spill) {
    model.highlight(spill.pageIndex).characters = new Set(spillChars.map((c) => c.index));
    model.redraw(spill.pageIndex);
  }
  model.redraw(target.pageIndex);
  return answer;
}

/** The word's span: after the sentence prefix before it, past white space. */
function wordSpan(text: string, sentenceStart: number, before: string, word: string): TextMatch {
  const start = skipSpace(text, advanceNonSpace(text, sentenceStart, nonSpaceCount(before)));
  return { start, end: advanceNonSpace(text, start, nonSpaceCount(word)) };
}

function wordCharacters(characters: PageCharacter[], span: TextMatch): PageCharacter[] {
  const hit = characters.filter((c) => (c.end > c.start ? overlaps(c, span.start, span.end) : c.start >= span.start && c.start < span.end));
  if (hit.length) return hit;
  let best: PageCharacter | null = null;
  let bestDistance = Infinity;
  for (const c of characters) {
    const distance = Math.max(0, c.start - span.end, span.start - c.end);
    if (distance <= 4 && distance < bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return best ? [best] : [];
}

function sameSet(a: Set<number>, b: Set<number>): boolean {
  return a.size === b.size && [...a].every((x) => b.has(x));
}

export function clickParagraph(model: ParagraphModel, pageIndex: number, blockIndex: number, segmentIndex: number | null) {
  const record = model.speechRecord(pageIndex);
  const para = record?.paragraphs.find((p) => p.blockIndex === blockIndex);
  if (!para) return;
  const segment =
    segmentIndex === null
      ? undefined
      : model.boxRecord(pageIndex)?.segments.find((s) => s.blockIndex === blockIndex && s.segmentIndex === segmentIndex);
  const state = model.highlight(pageIndex);
  state.blocks = new Set([blockIndex]);
  state.characters.clear();
  state.segments = new Set(segment ? [segmentKey(blockIndex, segment.segmentIndex)] : []);
  model.redraw(pageIndex);
  model.clickHandler?.({ sectionIndex: pageIndex, textOffset: segment ? segment.start : para.start });
}

export function clearAllHighlights(model: ParagraphModel): void {
  for (const page of model.highlightedPages()) {
    model.clearHighlight(page);
    model.redraw(page);
  }
}

/**
 * Marks the other half of a continued paragraph while one half is hovered:
 * the last segment of the block ending a page, or the first segment of the
 * block starting the next one. One relation at a time.
 */
export function hoverContinuation(
  model: ParagraphModel,
  pageIndex: number,
  hovered: { blockIndex: number; segmentIndex: number | null } | null,
): void {
  let next: HoverRelation | null = null;
  if (hovered) {
    const segments = model.boxRecord(pageIndex)?.segments.filter((s) => s.blockIndex === hovered.blockIndex) ?? [];
    const out = model.continuationFrom(pageIndex);
    const into = model.continuationFrom(pageIndex - 1);
    const lastSegment = segments.at(-1)?.segmentIndex ?? null;
    const firstSegment = segments[0]?.segmentIndex ?? null;
    if (out && out.fromBlock === hovered.blockIndex && out.toBlock >= 0 && (hovered.segmentIndex ?? lastSegment) === lastSegment) {
      next = { pageIndex: pageIndex + 1, blockIndex: out.toBlock };
    } else if (into && into.toBlock === hovered.blockIndex && (hovered.segmentIndex ?? firstSegment) === firstSegment) {
      next = { pageIndex: pageIndex - 1, blockIndex: into.fromBlock };
    }
  }
  const before = model.hover;
  if (before?.pageIndex === next?.pageIndex && before?.blockIndex === next?.blockIndex) return;
  model.hover = next;
  if (before) model.redraw(before.pageIndex);
  if (next && next.pageIndex !== before?.pageIndex) model.redraw(next.pageIndex);
}
