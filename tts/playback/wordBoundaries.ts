// Turning a sentence's word timings into word boundaries as the sound plays.
// Books count offsets in the spoken text; PDF words are matched in order on
// the text without white space or punctuation (the PDF highlighter places
// them on the page that way), and no word is ever left out.
import type { TTSBoundaryEvent } from '../clientTypes.ts';
import type { VoiceTiming } from '../audio/streamSource.ts';

const PUNCTUATION = /[\s\p{P}\p{S}]/u;
const onlyPunctuation = (text: string) => !text || [...text].every((c) => PUNCTUATION.test(c));
const compact = (text: string) => [...text].filter((c) => !PUNCTUATION.test(c)).join('');

export class WordBoundaryTracker {
  private lastIndex = -1;
  private readonly offsets: number[];
  private readonly compactText: string;
  private coveredTo = 0;

  constructor(
    private readonly words: readonly VoiceTiming[],
    private readonly plainText: string,
    private readonly pdf: boolean,
  ) {
    this.compactText = pdf ? compact(plainText) : '';
    this.offsets = pdf ? this.pdfOffsets() : this.bookOffsets();
  }

  // The sum of the earlier words' lengths, unless the words come without the
  // blanks between them: then each is found in the text after the last one.
  private bookOffsets(): number[] {
    let sum = 0;
    let from = 0;
    return this.words.map((word) => {
      const counted = sum;
      sum += word.txt.length;
      const found = word.txt ? this.plainText.indexOf(word.txt, from) : -1;
      const at = this.plainText.startsWith(word.txt, counted) || found < 0 ? counted : found;
      from = Math.max(from, at + word.txt.length);
      return at;
    });
  }

  private pdfOffsets(): number[] {
    let from = 0;
    return this.words.map((word) => {
      const needle = compact(word.txt);
      if (!needle) return -1;
      const hit = this.compactText.indexOf(needle, from);
      if (hit < 0) return -1;
      from = hit + needle.length;
      return hit;
    });
  }

  private boundary(index: number): TTSBoundaryEvent | null {
    const word = this.words[index]!;
    if (this.pdf && onlyPunctuation(word.txt)) return null;
    const offset = this.offsets[index]!;
    if (this.pdf && offset < 0) return null;
    const length = this.pdf ? compact(word.txt).length : word.txt.length;
    if (this.pdf) this.coveredTo = Math.max(this.coveredTo, offset + length);
    return { code: 'boundary', message: 'word', charIndex: index, charOffset: offset, charLength: length, currentChar: word.txt, plainText: this.plainText };
  }

  /** The boundaries due at a sound position (seconds). */
  at(position: number): TTSBoundaryEvent[] {
    let index = this.words.findIndex((w) => position >= w.startTime && position < w.endTime);
    if (index < 0 && this.pdf) {
      // Between words: the last one that started.
      for (let i = this.words.length - 1; i >= 0; i--) {
        if (this.words[i]!.startTime <= position) {
          index = i;
          break;
        }
      }
    }
    if (index < 0 || index === this.lastIndex) return [];
    if (!this.pdf) {
      this.lastIndex = index;
      const event = this.boundary(index);
      return event ? [event] : [];
    }
    if (index < this.lastIndex) return [];
    return this.upTo(index);
  }

  private upTo(index: number): TTSBoundaryEvent[] {
    const out: TTSBoundaryEvent[] = [];
    for (let i = this.lastIndex + 1; i <= index; i++) {
      const event = this.boundary(i);
      if (event) out.push(event);
    }
    this.lastIndex = Math.max(this.lastIndex, index);
    return out;
  }

  /** The sound ended: PDF reports every remaining word and closes on the last character. */
  finish(): TTSBoundaryEvent[] {
    if (!this.pdf) return [];
    const out = this.upTo(this.words.length - 1);
    const last = this.compactText.length;
    if (last > 0 && this.coveredTo < last) {
      out.push({ code: 'boundary', message: 'word', charIndex: -1, charOffset: last - 1, charLength: 1, currentChar: this.compactText[last - 1]!, plainText: this.plainText });
      this.coveredTo = last;
    }
    return out;
  }
}
