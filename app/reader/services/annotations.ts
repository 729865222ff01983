// Highlights and notes: how a new selection relates to the drawn ones, which
// of the fourteen selection states it is in, and merging ranges.
import type { BookNote } from '@/core/db';
import * as CFI from '@/reader-engine/epubcfi';

export type Relation = 'equal' | 'contains' | 'contained' | 'overlap' | 'disjoint' | 'invalid';

interface Point {
  steps: number[];
  offset: number;
}

// A selection is compared with every note of the book: each CFI is parsed once.
const parsedPoints = new Map<string, [Point, Point] | null>();
const PARSED_LIMIT = 20_000;

function points(cfi: string | undefined): [Point, Point] | null {
  if (!cfi) return null;
  let found = parsedPoints.get(cfi);
  if (found === undefined) {
    if (parsedPoints.size >= PARSED_LIMIT) parsedPoints.clear();
    found = parsePoints(cfi);
    parsedPoints.set(cfi, found);
  }
  return found;
}

function parsePoints(cfi: string): [Point, Point] | null {
  if (!CFI.isCFI(cfi)) return null;
  let parsed: CFI.CFI;
  try {
    parsed = CFI.parse(cfi);
  } catch {
    return null;
  }
  if (!CFI.isRange(parsed)) return null;
  const point = (side: CFI.Path[]): Point => {
    const full = [...parsed.parent.flat(), ...side.flat()];
    return { steps: full.map((s) => s.index), offset: full.at(-1)?.offset ?? 0 };
  };
  return [point(parsed.start), point(parsed.end)];
}

export function comparePoints(a: Point, b: Point): number {
  const n = Math.min(a.steps.length, b.steps.length);
  for (let i = 0; i < n; i++) if (a.steps[i] !== b.steps[i]) return a.steps[i]! - b.steps[i]!;
  if (a.steps.length !== b.steps.length) return a.steps.length - b.steps.length;
  return a.offset - b.offset;
}

function sameNode(a: Point, b: Point): boolean {
  const n = Math.min(a.steps.length, b.steps.length);
  for (let i = 0; i < n; i++) if (a.steps[i] !== b.steps[i]) return false;
  return true;
}

/** How the new range `a` relates to the existing range `b`. */
export function cfiRelation(a: string | undefined, b: string | undefined): Relation {
  const pa = points(a);
  const pb = points(b);
  if (!pa || !pb) return 'invalid';
  const [s1, e1] = pa;
  const [s2, e2] = pb;
  const ss = comparePoints(s1, s2);
  const ee = comparePoints(e1, e2);
  if (ss === 0 && ee === 0) return 'equal';
  if (ss <= 0 && ee >= 0) return sameNode(s1, s2) ? 'contains' : 'overlap';
  if (ss >= 0 && ee <= 0) return sameNode(s1, s2) ? 'contained' : 'overlap';
  return comparePoints(e1, s2) > 0 && comparePoints(s1, e2) < 0 ? 'overlap' : 'disjoint';
}

export const RELATED: ReadonlySet<Relation> = new Set(['equal', 'contains', 'contained', 'overlap']);

export type SelectionState = 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12 | 13 | 14;

interface Counts {
  inside: boolean;
  overlap: number;
  contains: number;
}

function count(cfi: string, notes: readonly BookNote[]): Counts {
  const counts: Counts = { inside: false, overlap: 0, contains: 0 };
  for (const note of notes) {
    const relation = cfiRelation(cfi, note.cfi);
    if (relation === 'equal' || relation === 'contained') {
      counts.inside = true;
      break;
    }
    if (relation === 'overlap') counts.overlap += 1;
    else if (relation === 'contains') counts.contains += 1;
  }
  return counts;
}

const live = (n: BookNote) => n.type === 'annotation' && !n.deletedAt;

export function selectionState(selection: { text?: string; cfi?: string }, booknotes: readonly BookNote[]): SelectionState {
  const { text, cfi } = selection;
  if (!text || !cfi) return 1;
  const p = count(cfi, booknotes.filter((n) => live(n) && !n.note));
  const n = count(cfi, booknotes.filter((n) => live(n) && !!n.note));
  if (p.inside && n.inside) return 6;
  if (p.overlap >= 1 && n.overlap === 1) return 7;
  if (n.overlap >= 1 && p.inside) return 10;
  if (n.overlap > 1) return 13;
  if (n.overlap === 1) return 4;
  if (n.inside) return 5;
  if (p.contains >= 1 && n.contains >= 1) return 12;
  if (n.contains === 1) return 10;
  if (n.contains > 1) return 11;
  if (p.contains === 1) return 8;
  if (p.contains > 1) return 9;
  if (p.inside) return 3;
  if (p.overlap > 1) return 14;
  if (p.overlap === 1) return 2;
  return 1;
}

export const REMOVE_HIGHLIGHT_STATES: ReadonlySet<SelectionState> = new Set([3, 6]);
export const EDIT_NOTE_STATES: ReadonlySet<SelectionState> = new Set([4, 5, 7, 10, 11, 12]);
export const HIGHLIGHT_REFUSED_STATES: ReadonlySet<SelectionState> = new Set([4, 5, 7, 10, 11, 12, 13]);
export const HIGHLIGHT_MERGE_STATES: ReadonlySet<SelectionState> = new Set([2, 8, 9, 14]);
export const NOTE_REFUSED_STATES: ReadonlySet<SelectionState> = new Set([11, 13]);
export const NOTE_PLAIN_STATES: ReadonlySet<SelectionState> = new Set([1, 6]);
export const NOTE_PREFILL_STATES: ReadonlySet<SelectionState> = new Set([4, 5, 12]);

/** The annotation that "Remove Highlight" takes away: in state 6 only a plain one, never the note. */
export function highlightToRemove(cfi: string, booknotes: readonly BookNote[], state: SelectionState): BookNote | undefined {
  return booknotes.find((n) => {
    if (!live(n) || (state === 6 && n.note)) return false;
    const r = cfiRelation(cfi, n.cfi);
    return r === 'equal' || r === 'contained' || r === 'overlap';
  });
}

/** Two texts joined by the longest overlap of the first's end with the second's start. */
export function joinTexts(first: string, second: string): string {
  if (first.includes(second)) return first;
  if (second.includes(first)) return second;
  for (let n = Math.min(first.length, second.length); n > 0; n--) {
    if (first.endsWith(second.slice(0, n))) return first + second.slice(n);
  }
  return first + second;
}

export interface MergeResult {
  cfi: string;
  text: string;
  merged: BookNote[];
}

export interface RangeTools {
  resolve(cfi: string): Range | null;
  cfiOf(range: Range): string | null;
  log?(message: string): void;
}

/** Merges a selection with its related annotations into one range. */
export function mergeSelection(selection: { cfi: string; text: string; range?: Range | null }, related: readonly BookNote[], tools: RangeTools): MergeResult {
  let cfi = selection.cfi;
  let text = selection.text;
  let current: Range | null = selection.range ?? tools.resolve(cfi);
  const merged: BookNote[] = [];
  const skip = (why: string) => tools.log?.(`[highlight] not merged: ${why}`);
  for (const note of related) {
    const other = note.cfi ? tools.resolve(note.cfi) : null;
    if (!current || !other || current.collapsed || other.collapsed) {
      skip(`unresolved or collapsed ${note.id}`);
      continue;
    }
    const union = current.cloneRange();
    if (other.compareBoundaryPoints(Range.START_TO_START, current) < 0) union.setStart(other.startContainer, other.startOffset);
    if (other.compareBoundaryPoints(Range.END_TO_END, current) > 0) union.setEnd(other.endContainer, other.endOffset);
    const unionText = union.toString();
    const otherText = note.text ?? other.toString();
    if (unionText.length > text.length + otherText.length) {
      skip(`grows too much ${note.id}`);
      continue;
    }
    const unionCfi = tools.cfiOf(union);
    if (!unionCfi) {
      skip(`no CFI ${note.id}`);
      continue;
    }
    const starts = other.compareBoundaryPoints(Range.START_TO_START, current) < 0;
    text = unionText || (starts ? joinTexts(otherText, text) : joinTexts(text, otherText));
    cfi = unionCfi;
    current = union;
    merged.push(note);
  }
  return { cfi, text, merged };
}

/** The final list: deleted entries dropped, duplicates of id, type and CFI collapsed to the last. */
export function liveNotes(notes: readonly BookNote[]): BookNote[] {
  const byKey = new Map<string, BookNote>();
  for (const note of notes) {
    if (note.deletedAt) continue;
    const key = `${note.id}\u0000${note.type}\u0000${note.cfi ?? ''}`;
    byKey.delete(key);
    byKey.set(key, note);
  }
  return [...byKey.values()];
}
