// SVG pictures are fitted into the page when their document loads, and again
// once a resize of the view's container has settled: the new page size can
// leave them overflowing.
export const SVG_REFIT_DELAY_MS = 100;

/** SVG pictures scaled into the page instead of overflowing it. */
export function fitSvgImages(doc: Document): void {
  for (const svg of doc.querySelectorAll('svg')) {
    if (!svg.querySelector('image')) continue;
    const style = (svg as SVGSVGElement).style;
    style.maxWidth = '100%';
    style.height = 'auto';
    style.objectFit = 'contain';
    svg.setAttribute('preserveAspectRatio', 'xMidYMid meet');
    for (const image of svg.querySelectorAll('image')) image.setAttribute('preserveAspectRatio', 'xMidYMid meet');
  }
}

export interface SvgRefitTarget extends EventTarget {
  renderer?: { getContents(): { doc: Document }[] } | null;
}

/** Re-fits the shown documents 100 ms after the last `container-resize` of the view. */
export function refitSvgOnResize(view: SvgRefitTarget): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const refit = () => {
    timer = undefined;
    for (const { doc } of view.renderer?.getContents() ?? []) fitSvgImages(doc);
  };
  const onResize = () => {
    clearTimeout(timer);
    timer = setTimeout(refit, SVG_REFIT_DELAY_MS);
  };
  view.addEventListener('container-resize', onResize);
  return () => {
    clearTimeout(timer);
    view.removeEventListener('container-resize', onResize);
  };
}
