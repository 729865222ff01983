// Where a position lies in the book: a fraction over the counted sizes of the
// linear sections, and the table-of-contents item that covers it.
import type { Section, TocItem } from '../model/index.ts';

const EPSILON = 2 ** -52;

export interface Progress {
  fraction: number;
  section: { current: number; total: number; next?: number };
  location: { current: number; next: number; total: number };
  time: { section: number; total: number };
}

const countedSize = (section: Pick<Section, 'size' | 'linear'>): number =>
  section.linear !== 'no' && section.size > 0 ? section.size : 0;

export class SectionProgress {
  readonly sizes: number[];
  readonly sizeTotal: number;
  /** The start fraction of every section, then 1. */
  readonly sectionFractions: number[];
  readonly #sizePerLoc: number;
  readonly #sizePerTimeUnit: number;

  constructor(sections: Pick<Section, 'size' | 'linear'>[], sizePerLoc = 1500, sizePerTimeUnit = 1600) {
    this.#sizePerLoc = sizePerLoc;
    this.#sizePerTimeUnit = sizePerTimeUnit;
    this.sizes = sections.map(countedSize);
    this.sizeTotal = this.sizes.reduce((a, b) => a + b, 0);
    let sum = 0;
    this.sectionFractions = this.sizes.map((size) => {
      // a book whose sections all count zero stays at its start
      const start = this.sizeTotal ? sum / this.sizeTotal : 0;
      sum += size;
      return start;
    });
    this.sectionFractions.push(1);
  }

  getProgress(index: number, fractionInSection: number, visibleSize = 0): Progress {
    const { sizes, sizeTotal } = this;
    const size = sizes[index] ?? 0;
    const before = sizes.slice(0, index).reduce((a, b) => a + b, 0);
    const consumed = before + fractionInSection * size;
    const reached = consumed + visibleSize * size;
    return {
      fraction: sizeTotal ? reached / sizeTotal : 0,
      section: { current: index, total: sizes.length },
      location: {
        current: Math.floor(consumed / this.#sizePerLoc),
        next: Math.floor(reached / this.#sizePerLoc),
        total: Math.ceil(sizeTotal / this.#sizePerLoc),
      },
      time: {
        section: ((1 - fractionInSection) * size) / this.#sizePerTimeUnit,
        total: (sizeTotal - consumed) / this.#sizePerTimeUnit,
      },
    };
  }

  /** [section index, fraction within it] of a fraction of the book. */
  getSection(fraction: number): [number, number] {
    const { sizes, sizeTotal, sectionFractions } = this;
    if (!(fraction > 0) || !sizeTotal) return [0, 0];
    if (fraction >= 1) return [Math.max(0, sizes.length - 1), 1];
    const target = fraction + EPSILON;
    let index = sectionFractions.findLastIndex((start, i) => i < sizes.length && start <= target);
    while (index < sizes.length - 1 && !sizes[index]) index++;
    const start = sectionFractions[index]!;
    const share = sizes[index]! / sizeTotal;
    return [index, share ? Math.max(0, (fraction - start) / share) : 0];
  }
}

interface Place {
  index: number;
  fragment: unknown;
}

interface Group {
  prev: TocItem | undefined;
  items: { fragment: unknown; item: TocItem }[];
}

export interface TOCProgressSource {
  toc: TocItem[];
  ids: (string | number)[];
  splitHref(href: string): Promise<[string | number, unknown]> | [string | number, unknown];
  getFragment(doc: Document, fragment: unknown): Node | null;
}

function flatten(items: TocItem[], counter: { id: number }, out: TocItem[] = []): TocItem[] {
  for (const item of items) {
    item.id = counter.id++;
    out.push(item);
    if (item.subitems?.length) flatten(item.subitems, counter, out);
  }
  return out;
}

export class TOCProgress {
  #groups: (Group | undefined)[] | null = null;
  #getFragment: TOCProgressSource['getFragment'] = () => null;

  async init({ toc, ids, splitHref, getFragment }: TOCProgressSource): Promise<void> {
    this.#getFragment = getFragment;
    const items = flatten(toc, { id: 0 });
    // the first section of an id wins, as a lookup by position found it
    const indexOf = new Map<string | number, number>();
    ids.forEach((id, i) => {
      if (!indexOf.has(id)) indexOf.set(id, i);
    });
    const place = ([id, fragment]: [string | number, unknown]): Place => ({ index: indexOf.get(id) ?? -1, fragment });
    const missing: Place = { index: -1, fragment: null };
    // most books split hrefs at once: only those that answer later are awaited
    let pending = false;
    const placed = items.map((item): Place | Promise<Place> => {
      try {
        const split = splitHref(item.href);
        if (!('then' in split)) return place(split);
        pending = true;
        return Promise.resolve(split).then(place, () => missing);
      } catch {
        return missing;
      }
    });
    const sectionOf = pending ? await Promise.all(placed) : (placed as Place[]);
    const groups: (Group | undefined)[] = ids.map(() => undefined);
    items.forEach((item, i) => {
      const { index, fragment } = sectionOf[i]!;
      if (index < 0) return;
      const group = (groups[index] ??= { prev: items[i - 1], items: [] });
      group.items.push({ fragment, item });
    });
    // a section without items of its own stays under the last item before it
    let last: TocItem | undefined;
    for (let i = 0; i < groups.length; i++) {
      const group = groups[i];
      if (group?.items.length) last = group.items.at(-1)!.item;
      else if (last) groups[i] = { prev: last, items: [] };
    }
    this.#groups = groups;
  }

  getProgress(index: number, range?: Range | null): TocItem | null | undefined {
    if (!this.#groups) return undefined;
    const group = this.#groups[index];
    if (!group) return null;
    const { items } = group;
    if (!items.length) return group.prev ?? null;
    if (!range || (items.length === 1 && !items[0]!.fragment)) return items[0]!.item;
    const doc = range.startContainer.ownerDocument ?? (range.startContainer as Document);
    const start = range.cloneRange();
    start.collapse(true);
    const after = items.findIndex(({ fragment }) => {
      const node = fragment ? this.#getFragment(doc, fragment) : null;
      return !!node && start.comparePoint(node, 0) > 0;
    });
    if (after < 0) return items.at(-1)!.item;
    return after === 0 ? (group.prev ?? null) : items[after - 1]!.item;
  }
}
