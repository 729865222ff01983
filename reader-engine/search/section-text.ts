// A section's text kept once per book, with each text node's CFI path, so a
// later search reads the text and not the section document again.
import { textNodePaths, type Path } from '../epubcfi/index.ts';
import { collectTextNodes } from '../text-walker/index.ts';
import type { PlainText } from './matcher.ts';

export interface SectionText extends PlainText {
  /** Each text node's path at offset 0, as a CFI of a range in it starts. */
  paths: Path[];
}

/** Kept section texts by section index; null for a section that has no document. */
export type BookTexts = Map<number, SectionText | null>;

export function readSectionText(doc: Document): SectionText {
  const nodes = collectTextNodes(doc);
  return {
    strs: nodes.map((node) => node.nodeValue ?? ''),
    paths: textNodePaths(nodes),
    bodyLang: doc.body?.getAttribute('lang') ?? null,
    rootLang: doc.documentElement?.getAttribute('lang') ?? null,
  };
}
