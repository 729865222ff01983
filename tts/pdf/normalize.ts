// Speech text of a PDF chunk: paragraphs that end without punctuation get a
// full stop so the voice pauses between them, white space is collapsed, and
// the chunk's locations are moved onto the new text.
import type { PdfTextLocation } from '../audio/preload.ts';

const SENTENCE_END = /[。！？.!?；;…，,：:、]["'”’」』）)\]】》〉›»]*$/u;
const HAN_OR_KANA = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}]/u;
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}\u3000-\u303f\uff00-\uffef]/u;
const SPACE = /\s/u;

export interface NormalizedChunk {
  text: string;
  locations: PdfTextLocation[];
}

export function normalizeChunkText(text: string, locations: readonly PdfTextLocation[]): NormalizedChunk {
  // Full stops to insert, by the source position they go before.
  const stops = new Map<number, string>();
  // Source positions where the next location begins on another page.
  const pageBreaks: number[] = [];
  for (let i = 0; i + 1 < locations.length; i++) {
    const a = locations[i]!;
    const b = locations[i + 1]!;
    if (a.sectionIndex !== b.sectionIndex) {
      pageBreaks.push(b.textStart);
      continue;
    }
    if (a.blockIndex === b.blockIndex) continue;
    const own = text.slice(a.textStart, a.textEnd).trimEnd();
    if (!own || SENTENCE_END.test(own)) continue;
    const next = text.slice(b.textStart, b.textEnd);
    stops.set(a.textStart + own.length, HAN_OR_KANA.test(own) || HAN_OR_KANA.test(next) ? '。' : '.');
  }

  const map = new Array<number>(text.length + 1);
  let out = '';
  let i = 0;
  while (i <= text.length) {
    const stop = stops.get(i);
    if (stop) out += stop;
    if (i === text.length) {
      map[i] = out.length;
      break;
    }
    if (!SPACE.test(text[i]!)) {
      map[i] = out.length;
      out += text[i];
      i++;
      continue;
    }
    let end = i;
    while (end < text.length && SPACE.test(text[end]!)) end++;
    const before = out.at(-1) ?? '';
    const after = text[end] ?? '';
    const atPageBreak = pageBreaks.some((p) => p >= i && p <= end);
    const keep = !(atPageBreak && CJK.test(before) && CJK.test(after));
    for (let k = i; k < end; k++) map[k] = out.length;
    if (keep) out += ' ';
    i = end;
  }

  // The ends are trimmed; positions past them are clamped.
  const lead = out.length - out.trimStart().length;
  const trimmed = out.trim();
  const at = (n: number) => Math.min(trimmed.length, Math.max(0, map[Math.min(Math.max(n, 0), text.length)]! - lead));
  // A stop inserted at a paragraph's end maps inside it, so the paragraph keeps it.
  const moved = locations.map((loc) => {
    const end = at(loc.textEnd);
    let start = Math.min(at(loc.textStart), end);
    const spaced = start < end && trimmed[start] === ' ';
    while (start < end && trimmed[start] === ' ') start++;
    // Leading white space skipped: the page offset moves past it too.
    const source = text.slice(loc.textStart, loc.textEnd);
    const startTextOffset = spaced ? loc.startTextOffset + source.length - source.trimStart().length : loc.startTextOffset;
    return { ...loc, textStart: start, textEnd: end, startTextOffset };
  });
  return { text: trimmed, locations: moved };
}
