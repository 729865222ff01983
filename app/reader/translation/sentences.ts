// Where sentences end in a paragraph, and the sentence around a selection.
const END_MARKS = new Set(['!', '?', '。', '！', '？', '．', '؟', '۔', '։', '၊', '။', '।', '॥', '\n', '\r', '\u2028', '\u2029']);

const ABBREVIATIONS = new Set([
  'mr.', 'mrs.', 'ms.', 'dr.', 'prof.', 'sr.', 'jr.', 'etc.', 'e.g.', 'i.e.', 'vs.', 'no.', 'a.m.', 'p.m.', 'ph.d.', 'u.s.', 'u.k.', 'e.u.',
]);

const DOMAIN_ENDINGS = ['com', 'org', 'net', 'io', 'ai', 'cn', 'jp', 'de', 'edu', 'gov', 'uk', 'co', 'info', 'dev', 'app'];
const FILE_ENDINGS = ['pdf', 'epub', 'txt', 'doc', 'docx', 'html', 'htm', 'jpg', 'jpeg', 'png', 'gif', 'webp', 'zip', 'rar', 'mp3', 'mp4', 'mobi', 'azw', 'azw3'];
const NAME_ENDING = new RegExp(`^(${[...DOMAIN_ENDINGS, ...FILE_ENDINGS].join('|')})\\b`, 'i');

const isDigit = (c: string | undefined) => !!c && c >= '0' && c <= '9';
const isBlank = (c: string | undefined) => c === undefined || /\s/.test(c);

// The blank-delimited token around position `at`.
function tokenAround(text: string, at: number): { start: number; end: number } {
  let start = at;
  while (start > 0 && !isBlank(text[start - 1])) start--;
  let end = at + 1;
  while (end < text.length && !isBlank(text[end])) end++;
  return { start, end };
}

function dotEndsSentence(text: string, i: number): boolean {
  if (isDigit(text[i - 1]) && isDigit(text[i + 1])) return false;
  const token = tokenAround(text, i);
  const upToDot = text.slice(token.start, i + 1).toLowerCase().replace(/^["'“‘(\[]+/, '');
  if (ABBREVIATIONS.has(upToDot)) return false;
  const whole = text.slice(token.start, token.end);
  if (/^(https?:\/\/|www\.)/i.test(whole) || /[^\s@]+@[^\s@]+\.[^\s@]+/.test(whole)) {
    // Inside an address; its own last dot can still end the sentence.
    if (i < token.end - 1) return false;
  }
  const after = text.slice(i + 1, token.end);
  if (after && /^[A-Za-z0-9]/.test(after) && NAME_ENDING.test(after) && /[A-Za-z0-9]$/.test(text.slice(token.start, i))) return false;
  return true;
}

/** Whether the character at `i` ends a sentence. */
export function isSentenceEnd(text: string, i: number): boolean {
  const c = text[i];
  if (c === undefined) return false;
  if (END_MARKS.has(c)) return true;
  return c === '.' && dotEndsSentence(text, i);
}

const LEADING = /^[\s"'“”‘’«»「」『』《》【】()（）\[\]{}<>—–-]+/u;

/** The sentence holding [start, end) of the paragraph. */
export function sentenceAround(paragraph: string, start: number, end: number): { text: string; start: number } {
  let from = 0;
  for (let i = Math.min(start, paragraph.length) - 1; i >= 0; i--) {
    if (isSentenceEnd(paragraph, i)) {
      from = i + 1;
      break;
    }
  }
  let to = paragraph.length;
  for (let i = Math.max(end - 1, start); i < paragraph.length; i++) {
    if (isSentenceEnd(paragraph, i)) {
      to = i + 1;
      break;
    }
  }
  const raw = paragraph.slice(from, to);
  const lead = LEADING.exec(raw)?.[0].length ?? 0;
  return { text: raw.slice(lead).replace(/\s+$/, ''), start: from + lead };
}

/** The text cut after its `count`-th sentence end. */
export function cutAfterSentenceEnds(text: string, count: number): string {
  let seen = 0;
  for (let i = 0; i < text.length; i++) {
    if (isSentenceEnd(text, i) && ++seen === count) return text.slice(0, i + 1);
  }
  return text;
}

/** How many sentences the text holds (a trailing fragment counts). */
export function sentenceCount(text: string): number {
  let count = 0;
  let open = false;
  for (let i = 0; i < text.length; i++) {
    if (isSentenceEnd(text, i)) {
      if (open) count++;
      open = false;
    } else if (!isBlank(text[i])) open = true;
  }
  return count + (open ? 1 : 0);
}
