// One small HTML document per page: the picture, the selectable text, the
// paragraph boxes and the links, rendered into the frame at the zoom in use.
import type { PDFDocumentProxy, PDFPageProxy, PageViewport } from 'pdfjs-dist';
import { sanitizeBookMarkup } from '../sanitize/index.ts';
import { PAGE_STYLE } from './box-styles.ts';
import type { PageFonts } from './fonts.ts';
import type { Pdfjs } from './open.ts';
import { VENDOR_PATH } from './open.ts';
import { createParagraphLayer, type HoverReport, type ParagraphLayer } from './paragraph-layer.ts';
import type { ParagraphModel } from './paragraph-model.ts';

export interface PageSource {
  src: string;
  srcdoc: string;
  /** `painted` is called once the page's picture is drawn; the text and link layers wait for what it answers. */
  onZoom(options: { doc: Document; scale: number; painted?: () => unknown }): Promise<void>;
  onUnload(): void;
}

export const LAYER_STYLE_SHEETS = ['text_layer_builder.css', 'annotation_layer_builder.css'];

let layerStyles: Promise<string> | null = null;

/** The library's layer style sheets, fetched once; a failed fetch is tried again next time. */
export function fetchLayerStyles(fetcher: typeof fetch = fetch): Promise<string> {
  layerStyles ??= Promise.all(
    LAYER_STYLE_SHEETS.map(async (name) => {
      const response = await fetcher(VENDOR_PATH + name);
      if (!response.ok) throw new Error(`PDF layer style sheet ${name}: ${response.status}`);
      return response.text();
    }),
  )
    .then((sheets) => sheets.join('\n'))
    .catch((error) => {
      layerStyles = null;
      console.warn('PDF layer styles unavailable:', error);
      return '';
    });
  return layerStyles;
}

const escapeStyle = (css: string) => css.replace(/<\/style/gi, '<\\/style');

export function pageMarkup(width: number, height: number, layerCss: string): string {
  const markup =
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<meta name="viewport" content="width=${width}, height=${height}">` +
    `<style>${PAGE_STYLE}</style><style>${escapeStyle(layerCss)}</style></head>` +
    '<body><canvas id="canvas"></canvas><div class="textLayer"></div>' +
    '<div class="pdfParagraphLayer"></div><div class="annotationLayer"></div></body></html>';
  return sanitizeBookMarkup(markup, 'text/html').markup;
}

/** Links keep their targets as text; the view's link handling opens them. */
function linkService(pagesCount: number) {
  return {
    pagesCount,
    page: 1,
    rotation: 0,
    isInPresentationMode: false,
    externalLinkEnabled: true,
    externalLinkTarget: 0,
    externalLinkRel: 'noopener noreferrer nofollow',
    eventBus: null,
    addLinkAttributes(link: HTMLAnchorElement, url: string) {
      link.setAttribute('href', url);
    },
    getDestinationHash: (dest: unknown) => (dest === '' || dest === null ? '' : JSON.stringify(dest)),
    getAnchorUrl: (anchor: string) => anchor,
    goToDestination: async () => {},
    goToPage() {},
    goToXY() {},
    setHash() {},
    executeNamedAction() {},
    executeSetOCGState() {},
    navigateTo() {},
  };
}

export interface PageDocumentContext {
  pdfjs: Pdfjs;
  doc: PDFDocumentProxy;
  model: ParagraphModel;
  /** Null where the library draws glyphs as paths. */
  fonts: PageFonts | null;
  report: HoverReport;
}

export async function makePageSource(ctx: PageDocumentContext, pageIndex: number): Promise<PageSource> {
  const [page, layerCss] = await Promise.all([ctx.doc.getPage(pageIndex + 1), fetchLayerStyles()]);
  const base = page.getViewport({ scale: 1 });
  const srcdoc = pageMarkup(base.width, base.height, layerCss);
  const src = URL.createObjectURL(new Blob([srcdoc], { type: 'text/html' }));
  let chain: Promise<void> = Promise.resolve();
  let layer: { doc: Document; paragraphs: ParagraphLayer; unhook: () => void } | null = null;
  let unloaded = false;
  const size = { width: 0, height: 0 };

  const detach = () => {
    layer?.unhook();
    layer?.paragraphs.destroy();
    layer = null;
  };

  const render = async (frameDoc: Document, scale: number, painted?: () => unknown) => {
    if (unloaded) return;
    const ratio = frameDoc.defaultView?.devicePixelRatio || 1;
    const viewport = page.getViewport({ scale: scale * ratio });
    const release = ctx.fonts?.attach(frameDoc);
    try {
      await drawCanvas(frameDoc, page, viewport);
    } finally {
      release?.();
    }
    const root = frameDoc.documentElement;
    root.style.transformOrigin = '0 0';
    root.style.transform = `scale(${1 / ratio})`;
    root.style.setProperty('--scale-factor', String(scale * ratio));
    if (!unloaded) await painted?.();
    await drawTextLayer(ctx.pdfjs, frameDoc, page, viewport);
    await drawAnnotationLayer(ctx.pdfjs, frameDoc, page, viewport, ctx.doc.numPages);
    if (unloaded) return;
    const element = frameDoc.querySelector<HTMLElement>('.pdfParagraphLayer');
    if (!element) return;
    size.width = viewport.width;
    size.height = viewport.height;
    if (layer?.doc !== frameDoc) {
      detach();
      const paragraphs = createParagraphLayer(frameDoc, element, pageIndex, ctx.model, ctx.report);
      const unhook = ctx.model.onRedraw(pageIndex, () => paragraphs.draw(size.width, size.height));
      layer = { doc: frameDoc, paragraphs, unhook };
    }
    layer.paragraphs.draw(size.width, size.height);
  };

  return {
    src,
    srcdoc,
    onZoom({ doc, scale, painted }) {
      chain = chain.then(() => render(doc, scale, painted)).catch((error) => console.error('PDF page render failed:', error));
      return chain;
    },
    onUnload() {
      unloaded = true;
      detach();
    },
  };
}

async function drawCanvas(frameDoc: Document, page: PDFPageProxy, viewport: PageViewport) {
  const canvas = frameDoc.getElementById('canvas') as HTMLCanvasElement | null;
  const context = canvas?.getContext('2d');
  if (!canvas || !context) return;
  canvas.width = Math.floor(viewport.width);
  canvas.height = Math.floor(viewport.height);
  canvas.style.width = `${viewport.width}px`;
  canvas.style.height = `${viewport.height}px`;
  await page.render({ canvasContext: context, viewport }).promise;
}

async function drawTextLayer(pdfjs: Pdfjs, frameDoc: Document, page: PDFPageProxy, viewport: PageViewport) {
  const container = frameDoc.querySelector<HTMLElement>('.textLayer');
  if (!container) return;
  container.replaceChildren();
  const text = new pdfjs.TextLayer({ textContentSource: page.streamTextContent(), container, viewport });
  await text.render();
  const end = frameDoc.createElement('div');
  end.className = 'endOfContent';
  container.append(end);
  if (!container.dataset.selecting) {
    container.dataset.selecting = 'bound';
    container.addEventListener('pointerdown', () => container.classList.add('selecting'));
    const stop = () => container.classList.remove('selecting');
    frameDoc.addEventListener('pointerup', stop);
    frameDoc.addEventListener('pointercancel', stop);
  }
  // The library measures text on canvases it adds to the page's own body.
  for (const canvas of document.querySelectorAll<HTMLElement>('canvas.hiddenCanvasElement')) {
    canvas.style.cssText = 'position:absolute;top:0;left:0;width:0;height:0;display:none';
  }
}

async function drawAnnotationLayer(pdfjs: Pdfjs, frameDoc: Document, page: PDFPageProxy, viewport: PageViewport, pagesCount: number) {
  const div = frameDoc.querySelector<HTMLElement>('.annotationLayer');
  if (!div) return;
  div.replaceChildren();
  const annotations = await page.getAnnotations({ intent: 'display' });
  const layerViewport = viewport.clone({ dontFlip: true });
  const layer = new pdfjs.AnnotationLayer({
    div,
    page,
    viewport: layerViewport,
    accessibilityManager: null,
    annotationCanvasMap: null,
    annotationEditorUIManager: null,
    structTreeLayer: null,
  });
  await layer.render({
    div,
    page,
    viewport: layerViewport,
    annotations,
    linkService: linkService(pagesCount),
    renderForms: false,
    enableScripting: false,
    hasJSActions: false,
    imageResourcesPath: '',
  } as unknown as Parameters<typeof layer.render>[0]);
  // Internal links would be swallowed by the library's own handler.
  for (const link of div.querySelectorAll<HTMLAnchorElement>('a')) link.onclick = null;
}
