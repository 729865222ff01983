// A zip of images as a fixed-layout book, one page per image. Each page is a
// small XHTML document showing its image through `img`, so an SVG page's
// scripts never run.
import type { Book, Section, ZipLoader } from '../model/index.ts';
import { sanitizeBookMarkup } from '../sanitize/index.ts';

const XHTML = 'application/xhtml+xml';

const IMAGE_TYPES: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  bmp: 'image/bmp',
  webp: 'image/webp',
  svg: 'image/svg+xml',
  jxl: 'image/jxl',
  avif: 'image/avif',
};

function imageType(name: string): string | undefined {
  const dot = name.lastIndexOf('.');
  const ext = dot < 0 ? '' : name.slice(dot + 1);
  return Object.hasOwn(IMAGE_TYPES, ext) ? IMAGE_TYPES[ext] : undefined;
}

const escapeAttr = (s: string) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

function pageMarkup(imageURL: string): string {
  const markup =
    '<?xml version="1.0" encoding="utf-8"?>' +
    '<html xmlns="http://www.w3.org/1999/xhtml"><head><style>body { margin: 0; }</style></head>' +
    `<body><img src="${escapeAttr(imageURL)}" alt=""/></body></html>`;
  return sanitizeBookMarkup(markup, XHTML).markup;
}

const numbers = new Intl.Collator('en', { numeric: true });
const runs = (name: string) => name.match(/\d+|\D+/g) ?? [];
const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/**
 * Numbers by value, the rest in plain code-unit order, so page2 comes before
 * page10 while names without numbers keep the archive's plain order.
 */
export function pageNameOrder(a: string, b: string): number {
  const left = runs(a);
  const right = runs(b);
  for (let i = 0; i < Math.min(left.length, right.length); i++) {
    const x = left[i]!;
    const y = right[i]!;
    const digits = /^\d/.test(x) && /^\d/.test(y);
    const order = digits ? numbers.compare(x, y) : plain(x, y);
    if (order) return order;
  }
  return left.length - right.length || plain(a, b);
}

interface Loaded {
  image: string;
  page: string;
}

export async function makeComicBook(loader: ZipLoader, file: Blob & { name?: string }): Promise<Book> {
  const names = loader.entries
    .map((entry) => entry.filename)
    .filter((name) => imageType(name))
    .sort(pageNameOrder);
  if (!names.length) throw new Error('No supported image files in archive');

  const loaded = new Map<string, Promise<Loaded>>();
  const revoke = (name: string) => {
    const entry = loaded.get(name);
    loaded.delete(name);
    entry?.then(
      ({ image, page }) => {
        URL.revokeObjectURL(image);
        URL.revokeObjectURL(page);
      },
      () => {},
    );
  };
  const load = (name: string): Promise<Loaded> => {
    let entry = loaded.get(name);
    if (!entry) {
      entry = (async () => {
        const blob = await loader.loadBlob(name, imageType(name));
        if (!blob) throw new Error(`CBZ entry missing: ${name}`);
        const image = URL.createObjectURL(blob);
        const page = URL.createObjectURL(new Blob([pageMarkup(image)], { type: XHTML }));
        return { image, page };
      })();
      loaded.set(name, entry);
      // A failed load is forgotten so that the next attempt starts afresh.
      entry.catch(() => loaded.get(name) === entry && loaded.delete(name));
    }
    return entry;
  };

  const sections: Section[] = names.map((name) => ({
    id: name,
    load: async () => (await load(name)).page,
    unload: () => revoke(name),
    size: loader.getSize(name),
  }));

  return {
    metadata: { title: file.name ?? '' },
    sections,
    toc: names.map((name) => ({ label: name, href: name })),
    rendition: { layout: 'pre-paginated' },
    resolveHref(href: string) {
      const index = names.indexOf(href);
      return index < 0 ? null : { index };
    },
    splitTOCHref: (href: string): [string, unknown] => [href, null],
    getTOCFragment: (doc: Document) => doc.documentElement,
    getCover: () => loader.loadBlob(names[0]!, imageType(names[0]!)),
    destroy() {
      for (const name of [...loaded.keys()]) revoke(name);
    },
  };
}
