// Whether a range of a book document covers inserted translation text.
export type RangeKind = 'empty' | 'original-only' | 'translation-only' | 'mixed';

const isBreak = (n: Node) => n.nodeType === 1 && (n as Element).localName === 'br' && (n as Element).getAttribute('data-translation') === 'yes';
const isMarked = (n: Node) => n.nodeType === 1 && ((n as Element).getAttribute('data-translation') === 'yes' || (n as Element).getAttribute('data-translation-retry') === 'yes');

function afterBreak(node: Node): boolean {
  for (let s = node.previousSibling; s; s = s.previousSibling) if (isBreak(s)) return true;
  return false;
}

export function isTranslationText(node: Node): boolean {
  for (let n: Node | null = node; n && n.nodeType !== 9; n = n.parentNode) if (isMarked(n) || afterBreak(n)) return true;
  return false;
}

const nonBlank = (s: string) => s.replace(/\s/g, '').length;

export function classifyTranslationRange(range: Range): { kind: RangeKind; translation: number; original: number; hasBreak: boolean; hasRetry: boolean } {
  let translation = 0;
  let original = 0;
  let hasBreak = false;
  let hasRetry = false;
  const root = range.commonAncestorContainer;
  const doc = root.ownerDocument ?? (root as Document);
  const count = (text: Text) => {
    let value = text.nodeValue ?? '';
    if (text === range.endContainer) value = value.slice(0, range.endOffset);
    if (text === range.startContainer) value = value.slice(range.startOffset);
    const n = nonBlank(value);
    if (isTranslationText(text)) translation += n;
    else original += n;
  };
  if (root.nodeType === 3) count(root as Text);
  else {
    const walker = doc.createTreeWalker(root, 0x1 | 0x4);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!range.intersectsNode(node)) continue;
      if (node.nodeType === 3) count(node as Text);
      else if (isBreak(node)) hasBreak = true;
      else if ((node as Element).getAttribute('data-translation-retry') === 'yes') hasRetry = true;
    }
  }
  let kind: RangeKind;
  if (range.collapsed || (translation === 0 && original === 0)) kind = hasRetry && !range.collapsed ? 'translation-only' : 'empty';
  else if (translation === 0) kind = hasRetry ? 'mixed' : 'original-only';
  else if (original === 0) kind = 'translation-only';
  else kind = 'mixed';
  return { kind, translation, original, hasBreak, hasRetry };
}

export function rangeHasTranslation(range: Range): boolean {
  const { kind } = classifyTranslationRange(range);
  return kind === 'translation-only' || kind === 'mixed';
}
