// Book CSS may only reach in-book resources, blob: URLs and inline images.
import { isSafeResource as keepsResource } from './urls.ts';

const URL_TOKEN = /url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"]*?))\s*\)/gi;
const IMPORT_RULE = /@import\s+(?:url\(\s*(?:"([^"]*)"|'([^']*)'|([^)'"]*?))\s*\)|"([^"]*)"|'([^']*)')[^;]*;?/gi;
const NAMESPACE_RULE = /@namespace[^;{}]*;/gi;

function clean(css: string): string {
  // @namespace names a namespace and never loads it
  const kept: string[] = [];
  let text = css.replace(NAMESPACE_RULE, (rule) => {
    kept.push(rule);
    return `\u0000${kept.length - 1}\u0000`;
  });
  text = text.replace(IMPORT_RULE, (rule, a, b, c, d, e) => (keepsResource(a ?? b ?? c ?? d ?? e ?? '') ? rule : ''));
  text = text.replace(URL_TOKEN, (token, a, b, c) => (keepsResource(a ?? b ?? c ?? '') ? token : 'none'));
  // these load what they name without url()
  text = text.replace(/(-webkit-)?image-set\s*\(/gi, 'none-set(').replace(/expression\s*\(/gi, 'none(');
  return text.replace(/\u0000(\d+)\u0000/g, (_, i) => kept[Number(i)] ?? '');
}

function unescapeCSS(css: string): string {
  return css
    .replace(/\\([0-9a-fA-F]{1,6})[ \t\n\r\f]?/g, (_, hex) => {
      const code = parseInt(hex, 16);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '\uFFFD';
    })
    .replace(/\\([^\n0-9a-fA-F])/g, '$1');
}

const hasUnsafe = (css: string) => clean(css) !== css;

/** CSS with every remote url(), @import and loading function removed. */
export function sanitizeCSS(css: string): string {
  let out = clean(css);
  // escapes can spell url( or @import; judge the text as the CSS parser reads it
  if (out.includes('\\') && hasUnsafe(unescapeCSS(out))) out = clean(unescapeCSS(out));
  return out;
}
