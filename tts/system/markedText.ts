// SSML with marks as the plain text a platform voice speaks, with the offset
// of every mark, so that a spoken character can be traced back to its mark.

export interface TextMark {
  offset: number;
  name: string;
  text: string;
}

export interface MarkedText {
  plainText: string;
  marks: TextMark[];
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

function decode(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return Number.isFinite(code) ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

const MARK = /<mark\b[^>]*?\bname\s*=\s*(["'])(.*?)\1[^>]*?\/?>(?:\s*<\/mark>)?/gi;

/** One SSML document as plain text and marks; text before the first mark is not spoken. */
export function parseMarkedText(ssml: string): MarkedText {
  const body = ssml.replace(/<\/?speak\b[^>]*>/gi, '');
  const found = [...body.matchAll(MARK)];
  const marks: TextMark[] = [];
  let plainText = '';
  found.forEach((match, i) => {
    const from = match.index! + match[0].length;
    const to = i + 1 < found.length ? found[i + 1]!.index! : body.length;
    const text = decode(
      body
        .slice(from, to)
        .replace(/<[^>]*>/g, '')
        .replace(/\r\n/g, '  ')
        .replace(/[\r\n]/g, ' '),
    ).replace(/^\s+/, '');
    marks.push({ offset: plainText.length, name: decode(match[2]!), text });
    plainText += text;
  });
  return { plainText, marks };
}

/** Several SSML documents spoken as one text, the marks' offsets shifted. */
export function joinMarkedTexts(ssmls: readonly string[]): MarkedText {
  const all: MarkedText = { plainText: '', marks: [] };
  for (const ssml of ssmls) {
    const part = parseMarkedText(ssml);
    const shift = all.plainText.length;
    all.marks.push(...part.marks.map((m) => ({ ...m, offset: m.offset + shift })));
    all.plainText += part.plainText;
  }
  return all;
}

/** The last mark at or before a character index (binary search over the offsets). */
export function markAt(marks: readonly TextMark[], charIndex: number): TextMark | undefined {
  let lo = 0;
  let hi = marks.length - 1;
  let found: TextMark | undefined;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (marks[mid]!.offset <= charIndex) {
      found = marks[mid];
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

/** The SSML's `xml:lang`, when it has one. */
export function ssmlLanguage(ssml: string): string | undefined {
  return /<speak\b[^>]*\bxml:lang\s*=\s*(["'])(.*?)\1/i.exec(ssml)?.[2] || undefined;
}
