// Whether the sentence being read is on the page the reader looks at, and
// which way it lies when it is not.
export type ViewDirection = 'before' | 'after';

export interface InViewInput {
  /** Section of the sentence being read; null when nothing is read. */
  readingSection: number | null;
  sentence: string;
  /** Section now shown and the text visible in it. */
  shownSection: number | null;
  visibleText: string;
  /** The shown section's whole text, to widen a scrolled view and tell the direction. */
  sectionText?: string;
  scrolled?: boolean;
}

export interface InViewAnswer {
  inView: boolean;
  dir: ViewDirection;
}

const SCROLL_MARGIN = 50;
const squash = (text: string) => text.replace(/\s+/g, '');

export function sentenceInView(input: InViewInput): InViewAnswer {
  const sentence = squash(input.sentence);
  if (input.readingSection === null || !sentence || input.shownSection === null) return { inView: true, dir: 'after' };
  if (input.readingSection !== input.shownSection) return { inView: false, dir: input.readingSection < input.shownSection ? 'before' : 'after' };
  const section = squash(input.sectionText ?? '');
  let visible = squash(input.visibleText);
  const at = visible && section ? section.indexOf(visible) : -1;
  if (input.scrolled && at >= 0) visible = section.slice(Math.max(0, at - SCROLL_MARGIN), at + visible.length + SCROLL_MARGIN);
  if (visible.includes(sentence)) return { inView: true, dir: 'after' };
  // A sentence cut by the page edge still counts as shown.
  const head = sentence.slice(0, Math.ceil(sentence.length / 2));
  const tail = sentence.slice(Math.floor(sentence.length / 2));
  if (sentence.length >= 8 && (visible.startsWith(tail) || visible.endsWith(head))) return { inView: true, dir: 'after' };
  const sentenceAt = section.indexOf(sentence);
  if (sentenceAt >= 0 && at >= 0) return { inView: false, dir: sentenceAt < at ? 'before' : 'after' };
  return { inView: false, dir: 'after' };
}
