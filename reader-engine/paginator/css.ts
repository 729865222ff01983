// Book style sheets speak paged media and old reader prefixes; the paginator
// lays pages out as CSS columns, so page breaks become column breaks.
const BREAK_PROPERTY = /(^|[{\s;])page-break-(after|before|inside)\s*:/gi;
const BREAK_VALUE = /(^|[{\s;])(break-(?:after|before|inside)\s*:\s*)(avoid-)?page(?=\s*(?:[;}!]|$))/gi;

export function rewriteCSS(css: string): string {
  return css
    .replace(/([{\s;])-epub-/gi, '$1')
    .replace(BREAK_PROPERTY, '$1-webkit-column-break-$2:')
    .replace(BREAK_VALUE, (_m, lead: string, property: string, avoid: string | undefined) => `${lead}${property}${avoid ? 'avoid-' : ''}column`);
}

interface DataDetail {
  data: unknown;
  type?: string;
  name?: string;
}

/** Rewrites every CSS resource the book hands out through its `data` event. */
export function subscribeCSS(target: EventTarget): () => void {
  const listener = (event: Event): void => {
    const detail = (event as CustomEvent<DataDetail>).detail;
    if (!detail || detail.type !== 'text/css') return;
    detail.data = Promise.resolve(detail.data).then((css) => (typeof css === 'string' ? rewriteCSS(css) : css));
  };
  target.addEventListener('data', listener);
  return () => target.removeEventListener('data', listener);
}
