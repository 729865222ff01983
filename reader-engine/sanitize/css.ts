// Book CSS may only reach in-book resources, blob: URLs and inline images.
import { mapCSSReferences } from './css-tokens.ts';
import { isSafeResource } from './urls.ts';

/** CSS with every remote url(), @import and loading function removed. */
export function sanitizeCSS(css: string): string {
  return mapCSSReferences(css, (ref) => (isSafeResource(ref) ? ref : null));
}
