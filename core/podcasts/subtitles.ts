// Subtitles of a podcast: cues from the segments' word timings, the cue at a
// playback time, and the groups shown on screen.
import type { PodcastSegment } from './types.ts';

export interface SubtitleCue {
  segmentIndex: number;
  start: number;
  end: number;
  text: string;
  /** Segment text between the previous cue and this one. */
  prefix: string;
  /** On a segment's last cue: the rest of the segment text. */
  suffix: string;
}

export interface SubtitleGroup {
  firstCue: number;
  lastCue: number;
  start: number;
  end: number;
  text: string;
  width: number;
}

export const GROUP_NARROW_UNITS = 56;
export const GROUP_MAX_UNITS = 120;

export function cuesOfSegment(segment: PodcastSegment): SubtitleCue[] {
  const start = segment.startMs ?? 0;
  const text = segment.text ?? '';
  const stamps = Array.isArray(segment.textTimestamps) ? segment.textTimestamps : [];
  if (stamps.length === 0) {
    return [{ segmentIndex: segment.segmentIndex, start, end: start + (segment.durationMs ?? 0), text, prefix: '', suffix: '' }];
  }
  const cues: SubtitleCue[] = [];
  let cursor = 0;
  let allFound = true;
  stamps.forEach((stamp, i) => {
    const word = String(stamp.text ?? '');
    const at = word ? text.indexOf(word, cursor) : -1;
    let prefix: string;
    if (at >= 0) {
      prefix = text.slice(cursor, at);
      cursor = at + word.length;
    } else {
      allFound = false;
      prefix = i > 0 ? ' ' : '';
    }
    cues.push({ segmentIndex: segment.segmentIndex, start: start + (stamp.bg ?? 0), end: start + (stamp.ed ?? 0), text: word, prefix, suffix: '' });
  });
  if (allFound) cues[cues.length - 1]!.suffix = text.slice(cursor);
  return cues;
}

export function buildCues(segments: readonly PodcastSegment[]): SubtitleCue[] {
  const out: SubtitleCue[] = [];
  for (const segment of segments) for (const cue of cuesOfSegment(segment)) out.push(cue);
  return out;
}

export const cueText = (cue: SubtitleCue) => cue.prefix + cue.text + cue.suffix;

/** Display width: a code point above 255 counts two units. */
export function textUnits(text: string): number {
  let units = 0;
  for (const ch of text) units += ch.codePointAt(0)! > 255 ? 2 : 1;
  return units;
}

const SENTENCE_END = /[。！？!?；;.!…][”’）)\]】》"']*$/u;

export function endsSentence(text: string): boolean {
  return SENTENCE_END.test(text.trim());
}

export function buildGroups(cues: readonly SubtitleCue[]): SubtitleGroup[] {
  const groups: SubtitleGroup[] = [];
  const make = (first: number, last: number): SubtitleGroup => {
    let text = '';
    for (let i = first; i <= last; i++) text += cueText(cues[i]!);
    return { firstCue: first, lastCue: last, start: cues[first]!.start, end: cues[last]!.end, text, width: textUnits(text) };
  };
  const joined = (a: SubtitleGroup, b: SubtitleGroup): SubtitleGroup => ({
    firstCue: a.firstCue,
    lastCue: b.lastCue,
    start: a.start,
    end: Math.max(a.end, b.end),
    text: a.text + b.text,
    width: a.width + b.width,
  });
  const fits = (a: SubtitleGroup, b: SubtitleGroup) => a.width < GROUP_NARROW_UNITS && a.width + b.width <= GROUP_MAX_UNITS;
  let first = 0;
  for (let i = 0; i < cues.length; i++) {
    if (i < cues.length - 1 && !endsSentence(cues[i]!.text)) continue;
    const sentence = make(first, i);
    first = i + 1;
    const previous = groups[groups.length - 1];
    if (previous && fits(previous, sentence)) groups[groups.length - 1] = joined(previous, sentence);
    else groups.push(sentence);
  }
  if (groups.length >= 2) {
    const last = groups[groups.length - 1]!;
    const before = groups[groups.length - 2]!;
    if (last.width < GROUP_NARROW_UNITS && before.width + last.width <= GROUP_MAX_UNITS) groups.splice(groups.length - 2, 2, joined(before, last));
  }
  return groups;
}

/** Cue lookups by time, built once per cue list. */
export class CueIndex {
  private readonly starts: Float64Array;
  private readonly segmentRange = new Map<number, [number, number]>();

  constructor(readonly cues: readonly SubtitleCue[]) {
    this.starts = Float64Array.from(cues, (c) => c.start);
    cues.forEach((cue, i) => {
      const range = this.segmentRange.get(cue.segmentIndex);
      if (range) range[1] = i;
      else this.segmentRange.set(cue.segmentIndex, [i, i]);
    });
  }

  /** The index of the last cue starting at or before `time` within [lo, hi], or lo - 1. */
  private lastStartingBy(time: number, lo: number, hi: number): number {
    let a = lo;
    let b = hi;
    let found = lo - 1;
    while (a <= b) {
      const mid = (a + b) >> 1;
      if (this.starts[mid]! <= time) {
        found = mid;
        a = mid + 1;
      } else b = mid - 1;
    }
    return found;
  }

  /**
   * The cue containing `time`; else the current segment's last cue starting
   * by then; else that segment's first; else the first cue (-1 without cues).
   */
  current(time: number, segmentIndex?: number): number {
    const { cues } = this;
    if (cues.length === 0) return -1;
    const near = this.lastStartingBy(time, 0, cues.length - 1);
    for (let i = near; i >= 0 && i > near - 4; i--) if (cues[i]!.start <= time && time < cues[i]!.end) return i;
    const range = segmentIndex === undefined ? undefined : this.segmentRange.get(segmentIndex);
    if (range) {
      const inSegment = this.lastStartingBy(time, range[0], range[1]);
      return inSegment >= range[0] ? inSegment : range[0];
    }
    return 0;
  }
}

/** The group holding cue `cueIndex`, by binary search over the groups. */
export function groupOfCue(groups: readonly SubtitleGroup[], cueIndex: number): number {
  let a = 0;
  let b = groups.length - 1;
  while (a <= b) {
    const mid = (a + b) >> 1;
    const g = groups[mid]!;
    if (cueIndex < g.firstCue) b = mid - 1;
    else if (cueIndex > g.lastCue) a = mid + 1;
    else return mid;
  }
  return -1;
}
