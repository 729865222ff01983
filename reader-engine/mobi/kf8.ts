// The KF8 form: XHTML sections rebuilt from skeletons and fragments, their
// text decoded only as far as a section needs, resources as blob URLs.
import type { Book, Section, TocItem } from '../model/index.ts';
import { readText, readUint, latin1 } from './pdb.ts';
import { NONE } from './headers.ts';
import type { Half } from './half.ts';
import { readIndex, type IndexEntry } from './indx.ts';
import { checkText, isExternalHref, parseMarkup, revokeAll, sectionView, serialize, stripScripts } from './markup.ts';
import { sanitizeCSS } from '../sanitize/index.ts';

interface Skeleton {
  numFrag: number;
  offset: number;
  length: number;
  /** Index of its first fragment. */
  firstFrag: number;
}

interface Fragment {
  insertOffset: number;
  selector: string | undefined;
  index: number;
  offset: number;
  length: number;
}

const KINDLE_REF = /kindle:(flow|embed):([0-9a-v]+)(?:\?mime=([\w+./-]+))?/gi;
const POS_HREF = /^kindle:pos:fid:([0-9a-v]+):off:([0-9a-v]+)/i;
const SVG_START = /^\s*(?:<\?xml[^>]*>\s*)?(?:<!--[\s\S]*?-->\s*|<!DOCTYPE[^>]*>\s*)*<svg[\s>]/i;
const fragmentError = () => new Error('Invalid KF8 fragment');

export function makePosHref(fid: number, off: number): string {
  return `kindle:pos:fid:${fid.toString(32).toUpperCase().padStart(4, '0')}:off:${off.toString(32).toUpperCase().padStart(10, '0')}`;
}

function parsePosHref(href: string): { fid: number; off: number } | null {
  const match = POS_HREF.exec(href);
  return match ? { fid: parseInt(match[1]!, 32), off: parseInt(match[2]!, 32) } : null;
}

function tag(entry: IndexEntry, n: number, i = 0): number | undefined {
  return entry.tags.get(n)?.[i];
}

function required(entry: IndexEntry, n: number, i = 0): number {
  const value = tag(entry, n, i);
  if (value === undefined) throw new Error('Invalid INDX record');
  return value;
}

function concat(a: Uint8Array, at: number, insert: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + insert.length);
  out.set(a.subarray(0, at));
  out.set(insert, at);
  out.set(a.subarray(at), at + insert.length);
  return out;
}

function attributeSelector(name: string, value: string): string {
  const escaped = value.replace(/["\\]/g, '\\$&').replace(/[\n\r\f]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `);
  return `[${name}="${escaped}"]`;
}

async function readFlows(half: Half): Promise<[number, number][]> {
  const { header } = half;
  const whole: [number, number][] = [[0, header.textLength]];
  if (header.fdst === NONE) return whole;
  const record = await half.load(header.fdst);
  if (record.length < 12 || readText(record, 0, 4) !== 'FDST') return whole;
  const count = readUint(record, 8, 4);
  const flows: [number, number][] = [];
  for (let i = 0; i < count; i++) flows.push([readUint(record, 12 + i * 8, 4), readUint(record, 16 + i * 8, 4)]);
  return flows.length ? flows : whole;
}

export async function openKF8(half: Half): Promise<Book> {
  const { header, exth, decoder, resources, text } = half;
  if (header.version < 8) throw new Error('Missing KF8 header');
  const flows = await readFlows(half);
  const flowEnd = flows[0]![1];

  const skelIndex = await readIndex(half.load, header.skel, decoder);
  const fragIndex = await readIndex(half.load, header.frag, decoder);
  const fragments: Fragment[] = fragIndex.entries.map((entry) => ({
    insertOffset: Number.parseInt(entry.name, 10),
    selector: fragIndex.cncx(tag(entry, 2) ?? -1),
    index: tag(entry, 4) ?? 0,
    offset: required(entry, 6, 0),
    length: required(entry, 6, 1),
  }));
  let firstFrag = 0;
  const skeletons: Skeleton[] = skelIndex.entries.map((entry) => {
    const skeleton = { numFrag: required(entry, 1), offset: required(entry, 6, 0), length: required(entry, 6, 1), firstFrag };
    firstFrag += skeleton.numFrag;
    if (firstFrag > fragments.length) throw fragmentError();
    return skeleton;
  });
  if (!skeletons.length) throw new Error('No readable sections');

  const transformTarget = new EventTarget();
  const transform = async (data: string, type: string, name: string): Promise<string> => {
    const event = new CustomEvent('data', { detail: { data, type, name } });
    transformTarget.dispatchEvent(event);
    return await event.detail.data;
  };

  const fragsOf = (skeleton: Skeleton) => fragments.slice(skeleton.firstFrag, skeleton.firstFrag + skeleton.numFrag);
  /** Where a skeleton and its fragments lie in the text. */
  const extent = (skeleton: Skeleton): [number, number] => {
    let end = skeleton.offset + skeleton.length;
    for (const frag of fragsOf(skeleton)) end = Math.max(end, skeleton.offset + skeleton.length + frag.offset + frag.length);
    if (end > flowEnd) throw fragmentError();
    return [skeleton.offset, end];
  };

  const assemble = async (skeleton: Skeleton): Promise<Uint8Array> => {
    const raw = await text.range(...extent(skeleton));
    let out: Uint8Array = raw.slice(0, skeleton.length);
    for (const frag of fragsOf(skeleton)) {
      const at = frag.insertOffset - skeleton.offset;
      if (!Number.isInteger(at) || at < 0 || at > out.length) throw fragmentError();
      const start = skeleton.length + frag.offset;
      out = concat(out, at, raw.subarray(start, start + frag.length));
    }
    return out;
  };

  const flowType = (flowText: string, mime?: string) => mime || (SVG_START.test(flowText) ? 'image/svg+xml' : 'text/css');
  const flowText = async (n: number): Promise<string> => {
    const flow = flows[n];
    if (!flow || flow[0] > flow[1] || flow[1] > header.textLength) throw new Error('Invalid FDST record');
    return decoder.decode(await text.range(flow[0], flow[1]));
  };

  // `chain` holds the flows being rewritten, so a flow that refers back to
  // one of them gets nothing instead of waiting on itself.
  const rewrite = async (markup: string, chain: readonly number[]): Promise<string> => {
    const urls = new Map<string, string>();
    for (const [ref, kind, digits, mime] of markup.matchAll(KINDLE_REF)) {
      if (urls.has(ref)) continue;
      const n = parseInt(digits!, 32);
      try {
        if (kind!.toLowerCase() === 'embed') urls.set(ref, await resources.url(n - 1, mime));
        else urls.set(ref, chain.includes(n) ? '' : await flowURL(n, mime, chain));
      } catch (error) {
        console.warn('Failed to load resource ' + ref, error);
        urls.set(ref, '');
      }
    }
    return urls.size ? markup.replace(KINDLE_REF, (ref) => urls.get(ref) ?? '') : markup;
  };
  const flowURL = (n: number, mime: string | undefined, chain: readonly number[]) =>
    resources.cached(`flow:${n}`, async () => {
      const source = await flowText(n);
      const type = flowType(source, mime);
      const data = await transform(await rewrite(source, [...chain, n]), type, `flow:${n}`);
      // A linked style sheet escapes the markup sanitiser, so it is cleaned here.
      return new Blob([type === 'text/css' ? sanitizeCSS(data) : data], { type });
    });

  /** An img showing an SVG flow with images of its own gets the SVG inline. */
  const inlineSVGFlows = async (doc: Document) => {
    for (const img of Array.from(doc.getElementsByTagName('img'))) {
      const match = /^kindle:flow:([0-9a-v]+)/i.exec(img.getAttribute('src') ?? '');
      if (!match) continue;
      const source = await flowText(parseInt(match[1]!, 32)).catch(() => '');
      if (!SVG_START.test(source) || !/<image[\s>]/i.test(source)) continue;
      checkText(source, 'xml');
      const svg = new DOMParser().parseFromString(source, 'image/svg+xml');
      if (svg.getElementsByTagName('parsererror').length) continue;
      stripScripts(svg);
      img.replaceWith(doc.importNode(svg.documentElement, true));
    }
  };

  const urls = new Set<string>();
  const build = async (index: number) => {
    const source = decoder.decode(await assemble(skeletons[index]!));
    const { doc, type } = parseMarkup(source);
    stripScripts(doc);
    await inlineSVGFlows(doc);
    const markup = await transform(await rewrite(serialize(doc, type), []), type, `section:${index}`);
    return { markup, type };
  };

  const sections: Section[] = skeletons.map((skeleton, index) => ({
    id: index,
    size: skeleton.length + fragsOf(skeleton).reduce((n, f) => n + f.length, 0),
    linear: skeleton.numFrag ? undefined : 'no',
    ...sectionView(() => build(index), urls),
  }));

  const sectionOfFragment = (fid: number) =>
    skeletons.findIndex((s) => fid >= s.firstFrag && fid < s.firstFrag + s.numFrag);

  // The element at a position: the first id, name or aid attribute from
  // that offset of its fragment's text.
  const selectors = new Map<string, string | null>();
  const selectorFrom = (bytes: Uint8Array): string | null => {
    const match = /\b(id|name|aid)\s*=\s*(['"])(.*?)\2/is.exec(decoder.decode(bytes));
    return match ? attributeSelector(match[1]!.toLowerCase(), match[3]!) : null;
  };
  const fragmentRange = (fid: number, off: number): [number, number] | null => {
    const frag = fragments[fid];
    const skeleton = skeletons[sectionOfFragment(fid)];
    if (!frag || !skeleton || off > frag.length) return null;
    const start = skeleton.offset + skeleton.length + frag.offset;
    return [start + off, start + frag.length];
  };
  const resolvePos = async (fid: number, off: number): Promise<string | null> => {
    const key = `${fid}:${off}`;
    if (!selectors.has(key)) {
      const range = fragmentRange(fid, off);
      selectors.set(key, range && range[1] <= flowEnd ? selectorFrom(await text.range(...range)) : null);
    }
    return selectors.get(key)!;
  };
  const anchorAt = (fid: number, off: number) => (doc: Document) => {
    const key = `${fid}:${off}`;
    let selector = selectors.get(key);
    if (selector === undefined) {
      // The section is loaded, so its records are decoded already.
      const range = fragmentRange(fid, off);
      const bytes = range ? text.rangeIfDecoded(...range) : null;
      if (!bytes) return null;
      selector = selectorFrom(bytes);
      selectors.set(key, selector);
    }
    try {
      return selector ? doc.querySelector(selector) : null;
    } catch {
      return null;
    }
  };

  const toc = await readNCX(half, fragments.length);
  const landmarks = await readGuide(half);
  await readPageSpreads(half, sections);

  const resolution = /^(\d+)x(\d+)$/.exec(exth.originalResolution ?? '');
  return {
    metadata: half.metadata,
    sections,
    toc,
    landmarks,
    dir: exth.pageProgressionDirection,
    rendition: {
      layout: exth.fixedLayout === 'true' ? 'pre-paginated' : 'reflowable',
      viewport: resolution ? { width: resolution[1], height: resolution[2] } : undefined,
    },
    transformTarget,
    resolveHref(href) {
      const pos = parsePosHref(href);
      if (!pos) return null;
      const index = sectionOfFragment(pos.fid);
      return index < 0 ? null : { index, anchor: anchorAt(pos.fid, pos.off) };
    },
    async splitTOCHref(href) {
      const pos = parsePosHref(href);
      if (!pos) return [-1, null];
      await resolvePos(pos.fid, pos.off).catch(() => null);
      return [sectionOfFragment(pos.fid), pos];
    },
    getTOCFragment(doc, fragment) {
      const pos = fragment as { fid?: unknown; off?: unknown } | null;
      return typeof pos?.fid === 'number' && typeof pos.off === 'number' ? anchorAt(pos.fid, pos.off)(doc) : null;
    },
    isExternal: (href) => isExternalHref(href, ['blob', 'kindle']),
    getCover: () => resources.cover(exth),
    destroy() {
      revokeAll(urls);
      resources.revokeAll();
    },
  };
}

const MAX_TOC_DEPTH = 64;

/** The NCX index as a tree: level-0 entries at the top, children by parent, each entry once. */
async function readNCX(half: Half, numFragments: number): Promise<TocItem[]> {
  if (half.header.indx === NONE) return [];
  try {
    const { entries, cncx } = await readIndex(half.load, half.header.indx, half.decoder);
    const children = new Map<number, number[]>();
    const top: number[] = [];
    entries.forEach((entry, i) => {
      const parent = tag(entry, 21);
      if (parent === undefined || (tag(entry, 4) ?? 0) === 0) top.push(i);
      else children.set(parent, [...(children.get(parent) ?? []), i]);
    });
    const visited = new Set<number>();
    const item = (i: number, depth: number): TocItem | null => {
      if (visited.has(i) || depth > MAX_TOC_DEPTH) return null;
      visited.add(i);
      const entry = entries[i]!;
      const fid = tag(entry, 6, 0);
      const off = tag(entry, 6, 1) ?? 0;
      const subitems = (children.get(i) ?? []).map((c) => item(c, depth + 1)).filter((x): x is TocItem => !!x);
      return {
        label: cncx(tag(entry, 3) ?? -1) ?? '',
        href: fid !== undefined && fid < numFragments ? makePosHref(fid, off) : '',
        subitems: subitems.length ? subitems : null,
      };
    };
    return top.map((i) => item(i, 0)).filter((x): x is TocItem => !!x);
  } catch (error) {
    console.warn('Failed to read the table of contents', error);
    return [];
  }
}

async function readGuide(half: Half): Promise<TocItem[]> {
  if (half.header.guide === NONE) return [];
  try {
    const { entries, cncx } = await readIndex(half.load, half.header.guide, half.decoder);
    return entries.map((entry) => {
      const fid = tag(entry, 6, 0) ?? tag(entry, 3, 0) ?? 0;
      const off = entry.tags.has(6) ? (tag(entry, 6, 1) ?? 0) : 0;
      return {
        label: cncx(tag(entry, 1) ?? -1) ?? '',
        type: entry.name.split(/\s+/).filter(Boolean),
        href: makePosHref(fid, off),
      };
    });
  } catch (error) {
    console.warn('Failed to read the guide', error);
    return [];
  }
}

// Spreads of fixed-layout books, from the RESC record's spine.
const MAX_RESOURCE_SCAN = 4096;

async function readPageSpreads(half: Half, sections: Section[]): Promise<void> {
  const { resources, exth, header } = half;
  if (header.resourceStart === NONE) return;
  const count = Math.min(exth.numResources ?? MAX_RESOURCE_SCAN, MAX_RESOURCE_SCAN);
  try {
    for (let n = 0; n < count; n++) {
      if (half.start + header.resourceStart + n >= half.pdb.count) return;
      if ((await resources.magic(n)) !== 'RESC') continue;
      const spine = latin1.decode((await resources.load(n)).data);
      for (const [itemref] of spine.matchAll(/<itemref\b[^>]*>/gi)) {
        const id = /skelid\s*=\s*["'](\d+)/i.exec(itemref)?.[1];
        const spread = /properties\s*=\s*["'][^"']*page-spread-(left|right|center)/i.exec(itemref)?.[1];
        const section = id === undefined ? undefined : sections[Number(id)];
        if (section && spread) section.pageSpread = spread;
      }
      return;
    }
  } catch (error) {
    console.warn('Failed to read the page spreads', error);
  }
}
