// Turning a block's marked copy into an SSML document, and that document
// into the text a voice is given.

export const SSML_NS = 'http://www.w3.org/2001/10/synthesis';
const XML_NS = 'http://www.w3.org/XML/1998/namespace';
export const MARK_TAG = 'vox-mark';

const ELEMENT = 1;
const TEXT = 3;
const CDATA = 4;
const FRAGMENT = 11;

export interface SsmlRule {
  name?: string;
  /** Elements whose content is not spoken. */
  skipNames?: string[];
  /** Removed from the serialised SSML. */
  pattern?: string | RegExp;
}

function nearest(node: Node | null, read: (element: Element) => string | null | undefined): string | null {
  let element = node?.nodeType === ELEMENT ? (node as Element) : (node?.parentElement ?? null);
  for (; element; element = element.parentElement) {
    const value = read(element);
    if (value) return value;
  }
  return null;
}

/** The nearest language of a node, as the segmenter and the voice take it. */
export function languageOf(node: Node | null): string | null {
  return nearest(
    node,
    (element) =>
      element.getAttribute('lang') ||
      element.getAttributeNS(XML_NS, 'lang') ||
      element.getAttribute('xml:lang')?.split(/[-_]/)[0],
  );
}

/** The nearest phoneme alphabet of a node. */
export function alphabetOf(node: Node | null): string | null {
  return nearest(node, (element) => element.getAttributeNS(SSML_NS, 'alphabet'));
}

/** The skipped element names of all rules, lower-cased. */
export function skippedNames(rules: readonly SsmlRule[]): Set<string> {
  return new Set(rules.flatMap((rule) => rule.skipNames ?? []).map((name) => name.toLowerCase()));
}

/** SSML of a marked copy of a block: only marks, breaks, emphasis and phonemes keep their elements. */
export function toSSML(
  source: Node,
  { lang, alphabet }: { lang: string | null; alphabet: string | null },
  skip: ReadonlySet<string>,
): XMLDocument {
  const ssml = source.ownerDocument!.implementation.createDocument(SSML_NS, 'speak', null);
  const root = ssml.documentElement;
  if (lang) root.setAttributeNS(XML_NS, 'xml:lang', lang);
  const make = (name: string) => ssml.createElementNS(SSML_NS, name);

  const convert = (node: Node, parent: Element, inherited: string | null): void => {
    if (node.nodeType === TEXT) {
      parent.append(ssml.createTextNode(node.nodeValue ?? ''));
      return;
    }
    if (node.nodeType === CDATA) {
      parent.append(ssml.createCDATASection(node.nodeValue ?? ''));
      return;
    }
    if (node.nodeType !== ELEMENT) {
      // A fragment passes its children on; comments and instructions are not spoken.
      if (node.nodeType === FRAGMENT) for (const child of node.childNodes) convert(child, parent, inherited);
      return;
    }
    const element = node as Element;
    const name = element.localName.toLowerCase();
    if (skip.has(name)) return;
    const alphabet = element.getAttributeNS(SSML_NS, 'alphabet') || inherited;
    let target = parent;
    if (name === MARK_TAG) {
      const mark = make('mark');
      mark.setAttribute('name', element.getAttribute('data-name') ?? '');
      parent.append(mark);
    } else if (name === 'br') {
      parent.append(make('break'));
    } else if (name === 'em' || name === 'strong') {
      target = parent.appendChild(make('emphasis'));
    } else if (element.hasAttributeNS(SSML_NS, 'ph')) {
      target = parent.appendChild(make('phoneme'));
      target.setAttribute('ph', element.getAttributeNS(SSML_NS, 'ph') ?? '');
      if (alphabet) target.setAttribute('alphabet', alphabet);
    }
    for (const child of element.childNodes) convert(child, target, alphabet);
  };
  convert(source, root, alphabet);
  return ssml;
}

const markNumber = (mark: Element) => Number(mark.getAttribute('name'));

/**
 * Removes everything before the given mark. A mark that went with a skipped
 * element starts the answer at the next mark that is there.
 */
export function trimBeforeMark(ssml: XMLDocument, name: string): XMLDocument {
  const root = ssml.documentElement;
  const wanted = Number(name);
  const marks = [...ssml.getElementsByTagNameNS(SSML_NS, 'mark')];
  const start = marks.find((mark) => mark.getAttribute('name') === name) ?? marks.find((mark) => markNumber(mark) >= wanted);
  if (!start) {
    root.replaceChildren();
    return ssml;
  }
  for (let node: Node = start; node !== root; node = node.parentNode!) {
    while (node.previousSibling) node.previousSibling.remove();
  }
  return ssml;
}

function globalPattern(pattern: string | RegExp): RegExp | null {
  try {
    if (typeof pattern === 'string') return new RegExp(pattern, 'g');
    return pattern.global ? pattern : new RegExp(pattern.source, pattern.flags + 'g');
  } catch (error) {
    console.warn('Invalid SSML rule pattern', pattern, error);
    return null;
  }
}

/** The SSML text with every rule's pattern removed; the "links" rule goes last. */
export function serializeSSML(ssml: XMLDocument, rules: readonly SsmlRule[]): string {
  const ordered = [...rules.filter((rule) => rule.name !== 'links'), ...rules.filter((rule) => rule.name === 'links')];
  let text = new XMLSerializer().serializeToString(ssml);
  for (const { pattern } of ordered) {
    const regex = pattern ? globalPattern(pattern) : null;
    if (regex) text = text.replace(regex, '');
  }
  return text;
}
