// The MOBI 6 form: HTML text cut at page breaks, filepos links and anchors.
import type { Book, Section, TocItem } from '../model/index.ts';
import { latin1 } from './pdb.ts';
import type { Half } from './half.ts';
import { isExternalHref, parseHTML, revokeAll, sectionView, serialize, stripScripts } from './markup.ts';

const PAGE_BREAK = /<\s*(?:mbp:)?pagebreak\b[^>]*>/gi;
const FILEPOS = /\bfilepos\s*=\s*['"]?0*(\d+)/gi;
const BLOCKQUOTE_STYLE = 'blockquote { margin-block: 0; margin-inline: 1em 0 }';

function toBytes(binary: string): Uint8Array {
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function fileposOf(href: string): number | null {
  const match = /^filepos:(\d+)$/.exec(href);
  return match ? Number(match[1]) : null;
}

/** Nesting of a TOC link: 1.5 per enclosing p, 2 per blockquote. */
function indentation(element: Element): number {
  let indent = 0;
  for (let node = element.parentElement; node; node = node.parentElement) {
    if (node.localName === 'p') indent += 1.5;
    else if (node.localName === 'blockquote') indent += 2;
  }
  return indent;
}

export function buildIndentedToc(links: readonly Element[]): TocItem[] {
  const root: TocItem[] = [];
  const lists: TocItem[][] = [root];
  const levelOf = new Map<number, number>();
  let level = 0;
  let previous: { item: TocItem; indent: number } | undefined;
  for (const link of links) {
    const item: TocItem = { label: link.textContent?.trim() ?? '', href: `filepos:${link.getAttribute('filepos')?.replace(/^0+(?=\d)/, '')}` };
    const indent = indentation(link);
    if (!previous) levelOf.set(indent, 0);
    else if (indent > previous.indent) {
      level++;
      lists[level] = previous.item.subitems = [];
      levelOf.set(indent, level);
    } else if (indent < previous.indent) {
      level = Math.min(level, Math.max(0, levelOf.get(indent) ?? level - 1));
    }
    lists.length = level + 1;
    lists[level]!.push(item);
    previous = { item, indent };
  }
  return root;
}

export async function openMobi6(half: Half): Promise<Book> {
  const { decoder, resources, exth } = half;
  const text = latin1.decode(await half.text.all());
  const bounds = [0, ...Array.from(text.matchAll(PAGE_BREAK), (m) => m.index), text.length];
  const ranges: [number, number][] = [];
  for (let i = 0; i + 1 < bounds.length; i++) if (bounds[i + 1]! > bounds[i]!) ranges.push([bounds[i]!, bounds[i + 1]!]);
  if (!ranges.length) throw new Error('No readable sections');

  const fileposes = [...new Set(Array.from(text.matchAll(FILEPOS), (m) => Number(m[1])))].sort((a, b) => a - b);
  const urls = new Set<string>();

  const rawHTML = (index: number, anchors: boolean): string => {
    const [start, end] = ranges[index]!;
    let part = text.slice(start, end);
    if (anchors) {
      for (const pos of fileposes.filter((p) => p >= start && p < end).reverse()) {
        part = part.slice(0, pos - start) + `<a id="filepos${pos}"></a>` + part.slice(pos - start);
      }
    }
    return decoder.decode(toBytes(part.replace(PAGE_BREAK, '')));
  };
  const parse = (index: number, anchors: boolean) => parseHTML(rawHTML(index, anchors));

  const build = async (index: number) => {
    const doc = parse(index, true);
    stripScripts(doc);
    const style = doc.createElement('style');
    style.textContent = BLOCKQUOTE_STYLE;
    doc.head.append(style);
    for (const img of Array.from(doc.querySelectorAll('img[recindex]'))) {
      const n = img.getAttribute('recindex')!;
      try {
        img.setAttribute('src', await resources.url(parseInt(n, 10) - 1));
      } catch {
        console.warn('Failed to load image ' + n);
      }
    }
    for (const media of Array.from(doc.querySelectorAll('[mediarecindex]'))) {
      const n = media.getAttribute('mediarecindex')!;
      try {
        media.setAttribute('src', await resources.url(parseInt(n, 10) - 1));
        const poster = media.getAttribute('recindex');
        if (poster) media.setAttribute('poster', await resources.url(parseInt(poster, 10) - 1));
      } catch {
        console.warn('Failed to load media ' + n);
      }
    }
    for (const a of Array.from(doc.querySelectorAll('a[filepos]'))) {
      a.setAttribute('href', 'filepos:' + Number(a.getAttribute('filepos')!.replace(/\D.*$/, '') || 0));
      a.removeAttribute('filepos');
    }
    return { markup: serialize(doc, 'text/html'), type: 'text/html' };
  };

  const sections: Section[] = ranges.map(([start, end], index) => ({
    id: index,
    size: end - start,
    ...sectionView(() => build(index), urls),
  }));

  const sectionOf = (pos: number) => ranges.findIndex(([, end]) => end > pos);
  const anchorOf = (pos: number) => (doc: Document) => doc.getElementById(`filepos${pos}`);

  const landmarks: TocItem[] = Array.from(parse(0, false).querySelectorAll('reference')).map((ref) => ({
    label: ref.getAttribute('title') ?? '',
    type: (ref.getAttribute('type') ?? '').split(/\s+/).filter(Boolean),
    href: `filepos:${Number(ref.getAttribute('filepos') ?? '')}`,
  }));

  let toc: TocItem[] = [];
  const tocEntry = landmarks.find((l) => l.type?.includes('toc'));
  if (tocEntry) {
    try {
      const pos = fileposOf(tocEntry.href);
      const index = pos === null ? -1 : sectionOf(pos);
      if (index >= 0) toc = buildIndentedToc(Array.from(parse(index, false).querySelectorAll('a[filepos]')));
    } catch (error) {
      console.warn('Failed to read the table of contents', error);
    }
  }

  return {
    metadata: half.metadata,
    sections,
    toc,
    landmarks,
    resolveHref(href) {
      const pos = fileposOf(href);
      if (pos === null) return null;
      const index = sectionOf(pos);
      return index < 0 ? null : { index, anchor: anchorOf(pos) };
    },
    splitTOCHref(href) {
      const pos = fileposOf(href);
      return [pos === null ? -1 : sectionOf(pos), pos];
    },
    getTOCFragment(doc, fragment) {
      return typeof fragment === 'number' ? anchorOf(fragment)(doc) : null;
    },
    isExternal: (href) => isExternalHref(href, ['blob', 'filepos']),
    getCover: () => resources.cover(exth),
    destroy() {
      revokeAll(urls);
      resources.revokeAll();
    },
  };
}
