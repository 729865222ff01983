// A section's text kept once per book, with each text node's CFI path, so a
// later search reads the text and not the section document again.
import type { OutlineElement, SectionOutline } from '../model/index.ts';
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

/** What `readSectionText` reads of the document an outline stands for. */
export function outlineText({ body, bodyLang, rootLang }: SectionOutline): SectionText {
  const strs: string[] = [];
  const paths: Path[] = [];
  const walk = (el: OutlineElement, path: Path) => {
    let elements = 0;
    for (const child of el.children) {
      if (typeof child === 'string') {
        strs.push(child);
        paths.push([...path, { index: 2 * elements + 1, offset: 0 }]);
        continue;
      }
      elements++;
      if (child.name === 'script' || child.name === 'style') continue;
      walk(child, [...path, child.id ? { index: 2 * elements, id: child.id } : { index: 2 * elements }]);
    }
  };
  // the body follows the head
  walk(body, [body.id ? { index: 4, id: body.id } : { index: 4 }]);
  return { strs, paths, bodyLang, rootLang };
}
