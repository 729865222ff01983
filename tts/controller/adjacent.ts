// The sentence before or after a given one in the book, for previous and next
// at the edges of what has been synthesised.
import { sectionTextIndex } from '../playback/textIndex.ts';

export interface AdjacentBook {
  sections: ReadonlyArray<{ linear?: string; createDocument?: () => Document | Promise<Document> }>;
}

export interface FoundAdjacent {
  sectionIndex: number;
  text: string;
  /** Offset in the section's walked text. */
  offset: number;
}

interface Sentence {
  text: string;
  offset: number;
}

function sentencesOf(text: string, lang: string): Sentence[] {
  let segmenter: Intl.Segmenter;
  try {
    segmenter = new Intl.Segmenter(lang, { granularity: 'sentence' });
  } catch {
    segmenter = new Intl.Segmenter('zh-CN', { granularity: 'sentence' });
  }
  const out: Sentence[] = [];
  for (const { segment, index } of segmenter.segment(text)) {
    const trimmed = segment.trim();
    if (trimmed) out.push({ text: trimmed, offset: index + segment.indexOf(trimmed) });
  }
  return out;
}

async function loadSentences(book: AdjacentBook, index: number, lang: string): Promise<Sentence[] | null> {
  const section = book.sections[index];
  if (!section || section.linear === 'no') return null;
  try {
    const doc = await section.createDocument?.();
    return doc ? sentencesOf(sectionTextIndex(doc).text, lang) : null;
  } catch {
    return null;
  }
}

function locate(sentences: readonly Sentence[], reference: string): number {
  const wanted = reference.trim();
  const exact = sentences.findIndex((s) => s.text === wanted);
  if (exact >= 0) return exact;
  return sentences.findIndex((s) => s.text.includes(wanted) || wanted.includes(s.text));
}

/** The adjacent sentence of `reference` in section `sectionIndex`, or null at the book's edge. */
export async function findAdjacentSentence(
  book: AdjacentBook,
  sectionIndex: number,
  reference: string,
  direction: 1 | -1,
  lang = 'zh-CN',
): Promise<FoundAdjacent | null> {
  const here = await loadSentences(book, sectionIndex, lang);
  if (!here) return null;
  const at = locate(here, reference);
  const found = (i: number, list: readonly Sentence[], section: number) => ({ sectionIndex: section, text: list[i]!.text, offset: list[i]!.offset });
  if (direction < 0) {
    if (at > 0) return found(at - 1, here, sectionIndex);
    for (let i = sectionIndex - 1; i >= 0; i--) {
      const list = await loadSentences(book, i, lang);
      if (list?.length) return found(list.length - 1, list, i);
    }
    return null;
  }
  if (at >= 0 && at < here.length - 1) return found(at + 1, here, sectionIndex);
  for (let i = sectionIndex + 1; i < book.sections.length; i++) {
    const list = await loadSentences(book, i, lang);
    if (list?.length) return found(0, list, i);
  }
  return null;
}
