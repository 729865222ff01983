/// <reference types="vite/client" />
// The renderer elements, each loaded only when a book needs it.
import type { Book } from '../model/index.ts';
import type { Overlayer } from '../overlayer/index.ts';

export interface ShownContent {
  doc: Document;
  index: number;
  overlayer?: Overlayer | null;
}

export interface Renderer extends HTMLElement {
  open(book: Book): void | Promise<void>;
  goTo(target: unknown): Promise<void> | void;
  prev(distance?: number): Promise<void> | void;
  next(distance?: number): Promise<void> | void;
  select?(target: unknown): Promise<void> | void;
  getContents(): ShownContent[];
  getContainerWidth(): number;
  scrollToAnchor?(anchor: unknown, select?: boolean): Promise<void> | void;
  scrollContainer?: Element | null;
  destroy(): void;
}

export type RendererTag = 'vox-paginator' | 'vox-fxl' | 'vox-pdf';

// Globbed so that a renderer module still being written leaves the others usable.
const fixedSize = import.meta.glob(['../fixed-layout/index.ts', '../pdf-layout/index.ts']);

const loaders: Record<RendererTag, () => Promise<unknown>> = {
  'vox-paginator': () => import('../paginator/index.ts'),
  'vox-fxl': () => (fixedSize['../fixed-layout/index.ts'] ?? missing('vox-fxl'))(),
  'vox-pdf': () => (fixedSize['../pdf-layout/index.ts'] ?? missing('vox-pdf'))(),
};

function missing(tag: string): () => Promise<never> {
  return () => Promise.reject(new Error(`Renderer ${tag} is not available`));
}

export function rendererTagOf(book: Book): RendererTag {
  if (book.isPDF) return 'vox-pdf';
  if (book.rendition?.layout === 'pre-paginated') return 'vox-fxl';
  return 'vox-paginator';
}

/** Starts fetching the code of the renderer a book of this shelf format is likely to need, while the book is read. */
export function preloadRenderer(format: string | undefined): void {
  const kind = (format ?? '').toUpperCase();
  const tag: RendererTag = kind === 'PDF' ? 'vox-pdf' : kind === 'CBZ' ? 'vox-fxl' : 'vox-paginator';
  if (!customElements.get(tag)) void loaders[tag]().catch(() => {});
}

/** A renderer element for the book; one already defined (a stand-in in tests) is used as it is. */
export async function createRenderer(book: Book): Promise<Renderer> {
  const tag = rendererTagOf(book);
  if (!customElements.get(tag)) await loaders[tag]();
  if (!customElements.get(tag)) throw new Error(`Renderer ${tag} is not defined`);
  return document.createElement(tag) as Renderer;
}
