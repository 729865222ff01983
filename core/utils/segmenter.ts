// Sentences or words of a run of texts, mapped back to positions in the
// texts they came from (the reader highlights and speaks by these ranges).
export type Granularity = 'sentence' | 'word';
export type MakeRange<R> = (startIndex: number, startOffset: number, endIndex: number, endOffset: number) => R;

// A title such as "Mr." before a capitalised name does not end a sentence.
const ABBREVIATION = /(?:^|[^A-Za-z])[A-Z][a-z]{1,5}\.$/;

function segmenterLocale(language: string | string[]): string {
  const first = (Array.isArray(language) ? language[0] : language) ?? 'en';
  const base = first.split(/[-_]/)[0] || 'en';
  try {
    return Intl.Segmenter.supportedLocalesOf([base]).length > 0 ? base : 'en';
  } catch {
    return 'en';
  }
}

interface Piece {
  index: number;
  segment: string;
  wordLike: boolean;
}

function joinAbbreviations(pieces: Piece[]): Piece[] {
  const out: Piece[] = [];
  for (const piece of pieces) {
    const last = out.at(-1);
    if (last && ABBREVIATION.test(last.segment.trim()) && /^[A-Z]/.test(piece.segment)) {
      last.segment += piece.segment;
      last.wordLike = true;
    } else {
      out.push({ ...piece });
    }
  }
  return out;
}

export function createTextSegmenter(language: string | string[] = 'en', granularity: Granularity = 'sentence') {
  const segmenter = new Intl.Segmenter(segmenterLocale(language), { granularity });
  return <R>(texts: string[], makeRange: MakeRange<R>): Map<string, R> => {
    // Same length as the texts, so positions stay valid.
    const joined = texts.join('').replace(/\r\n/g, '  ').replace(/[\r\n]/g, ' ');
    const starts: number[] = [];
    let total = 0;
    for (const text of texts) {
      starts.push(total);
      total += text.length;
    }
    const locate = (position: number): [number, number] => {
      let i = starts.length - 1;
      while (i > 0 && starts[i]! > position) i--;
      // Empty texts share a start with the next one; a position lies in a non-empty one.
      while (i < texts.length - 1 && position - starts[i]! >= texts[i]!.length) i++;
      return [i, position - starts[i]!];
    };

    let pieces: Piece[] = Array.from(segmenter.segment(joined), (s) => ({
      index: s.index,
      segment: s.segment,
      wordLike: Boolean(s.isWordLike),
    }));
    pieces = joinAbbreviations(pieces);
    if (granularity === 'word') pieces = pieces.filter((p) => p.wordLike);

    const ranges = new Map<string, R>();
    for (const piece of pieces) {
      const lead = piece.segment.length - piece.segment.trimStart().length;
      const text = piece.segment.trim();
      if (text === '') continue;
      const start = piece.index + lead;
      const [startIndex, startOffset] = locate(start);
      const [endIndex, lastOffset] = locate(start + text.length - 1);
      ranges.set(String(ranges.size), makeRange(startIndex, startOffset, endIndex, lastOffset + 1));
    }
    return ranges;
  };
}
