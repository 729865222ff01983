// The book object every format reader answers and every renderer reads.

export interface TocItem {
  label: string;
  href: string;
  subitems?: TocItem[] | null;
  /** Landmarks only: the epub:type words. */
  type?: string[];
  id?: number;
}

export interface BookMetadata {
  title?: unknown;
  author?: unknown;
  language?: unknown;
  [key: string]: unknown;
}

/** A sanitised section's body as its reading sees it: elements and merged text runs. */
export interface OutlineElement {
  /** The local name, lower case. */
  name: string;
  id: string;
  children: (OutlineElement | string)[];
}

export interface SectionOutline {
  body: OutlineElement;
  bodyLang: string | null;
  rootLang: string | null;
}

export interface Section {
  id: string | number;
  /** A URL to show (EPUB, MOBI, FB2: a blob URL) or, for PDF pages, a source record. */
  load(): Promise<unknown> | unknown;
  unload?(): void;
  /** The markup the frame shows, when the reader has it as text. */
  loadContent?(): Promise<string> | string;
  createDocument?(): Promise<Document> | Document;
  /**
   * For reading the text alone (search): the outline of what `createDocument`
   * would build, without building it; that document where no outline can be
   * made or `accept` refuses the parsed source.
   */
  createOutline?(accept: (source: Document) => boolean): Promise<SectionOutline | Document>;
  size: number;
  linear?: string;
  cfi?: string;
  pageSpread?: string;
  resolveHref?(href: string): string;
  mediaOverlay?: unknown;
}

export interface ResolvedTarget {
  index: number;
  anchor?: ((doc: Document) => Range | Element | number | null) | number;
}

export interface Book {
  metadata: BookMetadata;
  sections: Section[];
  toc?: TocItem[];
  pageList?: TocItem[];
  landmarks?: TocItem[];
  rendition?: { layout?: string; spread?: string; viewport?: unknown; [key: string]: unknown };
  dir?: string;
  isPDF?: boolean;
  media?: Record<string, unknown>;
  /** Resource data passes through its `load` and `data` events before use. */
  transformTarget?: EventTarget;
  resolveHref?(href: string): ResolvedTarget | null;
  resolveCFI?(cfi: string): ResolvedTarget;
  splitTOCHref?(href: string): Promise<[string | number, unknown]> | [string | number, unknown];
  getTOCFragment?(doc: Document, fragment: unknown): Node | null;
  isExternal?(href: string): boolean;
  getCover?(): Promise<Blob | null>;
  getMediaOverlay?(): unknown;
  /** Starts reading these sections' files ahead of a walk through them all; the answer stops it. */
  readAhead?(sections: number[]): () => void;
  destroy?(): void;
}

/** What the EPUB, CBZ and FBZ readers receive from the zip loader. */
export interface ZipLoader {
  entries: { filename: string; uncompressedSize: number }[];
  loadText(name: string): Promise<string | null>;
  loadBlob(name: string, type?: string): Promise<Blob | null>;
  getSize(name: string): number;
  sha1?: (data: Uint8Array) => Promise<Uint8Array>;
  /** Starts inflating these text entries off the page's thread; the answer stops it. */
  readAhead?(names: string[]): () => void;
}
