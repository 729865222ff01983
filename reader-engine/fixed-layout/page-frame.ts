// A page's frame: its markup read from the section, checked and shown.
import type { Section } from '../model/index.ts';
import { createStyle, fetchLocalMarkup, frameSandbox, markupOf, markupType, styleNonce } from '../paginator/index.ts';
import { BOOK_POLICY, frameBlobType } from '../sanitize/index.ts';

export interface ZoomHook {
  /** `painted` is called once the picture is drawn; the layers over it wait for what it answers. */
  (options: { doc: Document; scale: number; painted?: () => unknown }): unknown;
}

export interface PageSource {
  markup: string;
  type: DOMParserSupportedType;
  /** The URL the section answered, when it is a source record. */
  src?: string;
  onZoom?: ZoomHook;
  onUnload?: () => void;
}

/**
 * What a section's `load` answers: a URL, or a record with `src`, `srcdoc` and
 * hooks. `ran` is told once the load ran, so that its unload is owed.
 */
export async function readPageSource(section: Pick<Section, 'load' | 'loadContent'>, fresh?: boolean, ran?: () => void): Promise<PageSource> {
  const loaded = (await (section.load as (fresh?: boolean) => unknown)(fresh)) as unknown;
  ran?.();
  if (typeof loaded === 'string') return markupOf(section, loaded);
  if (!loaded || typeof loaded !== 'object') throw new Error(`${String(loaded)} is not a page source`);
  const record = loaded as { src?: unknown; srcdoc?: unknown; onZoom?: unknown; onUnload?: unknown };
  const src = typeof record.src === 'string' ? record.src : undefined;
  const hooks = {
    src,
    onZoom: typeof record.onZoom === 'function' ? (record.onZoom as ZoomHook) : undefined,
    onUnload: typeof record.onUnload === 'function' ? (record.onUnload as () => void) : undefined,
  };
  if (typeof record.srcdoc === 'string') return { markup: record.srcdoc, type: markupType(record.srcdoc), ...hooks };
  if (!src) throw new Error('Page source has neither src nor srcdoc');
  return { ...(await fetchLocalMarkup(src)), ...hooks };
}

export function createPageFrame(): HTMLIFrameElement {
  const frame = document.createElement('iframe');
  frame.setAttribute('part', 'filter');
  frame.setAttribute('scrolling', 'no');
  // Where supported, the book policy also binds markup that lacks its meta.
  frame.setAttribute('csp', BOOK_POLICY);
  Object.assign(frame.style, { position: 'absolute', top: '0', left: '0', border: '0', display: 'block', transformOrigin: '0 0' });
  return frame;
}

/**
 * Shows the markup in the frame (already in the page) and answers its
 * document, or null when the frame's sandbox keeps it out of reach. The
 * engine's scripts are allowed only for sanitised markup with the policy first.
 */
export async function showInFrame(
  frame: HTMLIFrameElement,
  source: Pick<PageSource, 'markup' | 'type'>,
  signal?: AbortSignal,
): Promise<Document | null> {
  frame.setAttribute('sandbox', frameSandbox(source.markup, source.type));
  const url = URL.createObjectURL(new Blob([source.markup], { type: frameBlobType(source.type) }));
  try {
    // A frame taken out of the page never loads: its abort ends the wait.
    await new Promise<void>((resolve) => {
      frame.addEventListener('load', () => resolve(), { once: true });
      signal?.addEventListener('abort', () => resolve(), { once: true });
      frame.src = url;
    });
  } finally {
    URL.revokeObjectURL(url);
  }
  if (signal?.aborted) return null;
  try {
    return frame.contentDocument;
  } catch {
    return null;
  }
}

/** A renderer's shadow root: its styles and a `#container` holding one `inner` element. */
export function shadowView(host: HTMLElement, css: string, innerId: string): { container: HTMLDivElement; inner: HTMLDivElement } {
  const root = host.attachShadow({ mode: 'open' });
  root.append(createStyle(document, styleNonce(), css));
  const container = document.createElement('div');
  container.id = 'container';
  container.setAttribute('part', 'container');
  const inner = document.createElement('div');
  inner.id = innerId;
  container.append(inner);
  root.append(container);
  return { container, inner };
}
