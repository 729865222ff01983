// The style sheet a book's documents are shown with: layout, fonts, the
// web-font faces the page prepared, and the reader's own CSS, in that order.
import { gapFieldOf, layoutModeOf, type ViewSettings } from './viewSettings.ts';

export interface ContentTheme {
  bg: string;
  fg: string;
  primary: string;
}

export interface StyleOptions {
  mobile?: boolean;
  /** `@font-face` rules whose sources the page turned into `blob:` URLs. */
  webFontFaces?: string;
  /** The footnote popup shows the footnote elements the book view hides. */
  footnote?: boolean;
}

export const CJK_FALLBACK_FAMILY = 'MiSans L3';
/** The first line of the reader's own style sheet, which document preparation leaves alone. */
export const READER_STYLES_MARK = '/* folivox reader styles */';

function rgb(hex: string): [number, number, number] | null {
  const m = /^#?([0-9a-f]{6})$/i.exec(hex.trim());
  if (!m) return null;
  const n = Number.parseInt(m[1]!, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

const isDarkColour = (hex: string) => {
  const c = rgb(hex);
  return !!c && (c[0] * 299 + c[1] * 587 + c[2] * 114) / 1000 < 128;
};

/** `amount` of `b` mixed into `a`. */
export function mixColours(a: string, b: string, amount: number): string {
  const x = rgb(a);
  const y = rgb(b);
  if (!x || !y) return a;
  const mixed = x.map((v, i) => Math.round(v + (y[i]! - v) * amount));
  return `#${mixed.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
}

const isWhite = (hex: string) => /^#?(fff|ffffff)$/i.test(hex.trim());

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const important = (on: boolean) => (on ? ' !important' : '');

function layoutPart(view: ViewSettings, theme: ContentTheme): string {
  const dark = isDarkColour(theme.bg);
  const link = mixColours(theme.fg, theme.primary, dark ? 0.5 : 0.2);
  const override = important(view.overrideLayout === true);
  const hyphens = view.hyphenation === false ? 'manual' : 'auto';
  const writingMode = typeof view.writingMode === 'string' && view.writingMode !== 'auto' ? `writing-mode: ${view.writingMode} !important;` : '';
  const coloured = !isWhite(theme.bg)
    ? `*:not(a):not(a *):not(.pdf-text-layer):not(.pdf-text-layer *) { color: inherit; background-color: ${theme.bg}; }`
    : '';
  return `${READER_STYLES_MARK}
@namespace epub "http://www.idpf.org/2007/ops";
html { color-scheme: light dark; color: ${theme.fg}; --theme-bg-color: ${theme.bg}; ${writingMode} }
a, a:any-link { color: ${link}; }
aside[epub|type~="footnote"], aside[epub|type~="endnote"], aside[epub|type~="note"], aside[epub|type~="rearnote"],
.duokan-footnote-content, .duokan-footnote-item { display: none; }
html, body { text-align: ${view.fullJustification === false ? 'start' : 'justify'}; hanging-punctuation: allow-end last; orphans: 2; widows: 2; }
[align="left"] { text-align: left; } [align="right"] { text-align: right; } [align="center"] { text-align: center; } [align="justify"] { text-align: justify; }
pre { white-space: pre-wrap !important; }
body { zoom: ${num(view.zoomLevel, 100) / 100}; }
${coloured}
img, svg { max-width: 100%; height: auto; object-fit: contain; }
p, li, blockquote, dd {
  margin-top: ${num(view.paragraphMargin, 1)}em${override}; margin-bottom: ${num(view.paragraphMargin, 1)}em${override};
  line-height: ${num(view.lineHeight, 1.6)}${override};
  word-spacing: ${num(view.wordSpacing, 0)}px${override};
  letter-spacing: ${num(view.letterSpacing, 0)}px${override};
  text-indent: ${num(view.textIndent, 0)}em${override};
  hyphens: ${hyphens}; -webkit-hyphens: ${hyphens};
  hyphenate-limit-chars: 6 3 2; hyphenate-limit-lines: 2;
}
*:not(a) { color: inherit; }`;
}

export function readerFontFamily(view: ViewSettings): string {
  const which = view.defaultFont;
  const [family, generic] =
    which === 'Sans-serif' ? [view.sansSerifFont, 'sans-serif'] : which === 'Monospace' ? [view.monospaceFont, 'monospace'] : [view.serifFont, 'serif'];
  const name = typeof family === 'string' && family ? `"${family.replace(/"/g, '')}", ` : '';
  return `${name}"${CJK_FALLBACK_FAMILY}", ${generic}`;
}

function fontPart(view: ViewSettings, mobile: boolean): string {
  const base = num(view.defaultFontSize, 16) * (mobile ? 1.25 : 1);
  const minimum = num(view.minimumFontSize, 8);
  const override = important(view.overrideFont !== false);
  const sizes = [minimum, minimum * 1.5, base, base * 1.2, base * 1.5, base * 2, base * 3];
  return `
html { --reader-font: ${readerFontFamily(view)}; }
html, body, body * { font-family: var(--reader-font)${override}; }
body { font-size: ${base}px !important; font-weight: ${num(view.fontWeight, 400)}; }
${sizes.map((size, i) => `font[size="${i + 1}"] { font-size: ${size}px; }`).join('\n')}
p, li, blockquote, dd { font-size: ${base}px; }
p *, li *, blockquote *, dd * { font-size: inherit; }
::selection { background-color: rgba(0, 123, 255, 0.15); }
::highlight(hover-highlight) { background-color: rgba(201, 170, 118, 0.32); }`;
}

const FOOTNOTE_PART = `
aside[epub|type~="footnote"], aside[epub|type~="endnote"], aside[epub|type~="note"], aside[epub|type~="rearnote"],
.duokan-footnote-content, .duokan-footnote-item { display: block !important; }
ol, ul { margin: 0 !important; padding: 0 !important; }
p, li { text-indent: 0 !important; }`;

export function contentStyles(view: ViewSettings, theme: ContentTheme, options: StyleOptions = {}): string {
  const parts = [layoutPart(view, theme), fontPart(view, !!options.mobile), options.webFontFaces ?? '', typeof view.userStylesheet === 'string' ? view.userStylesheet : ''];
  if (options.footnote) parts.push(FOOTNOTE_PART);
  return parts.join('\n');
}

/** The horizontal margin slider's field for the current mode. */
export const currentGapField = (view: ViewSettings) => gapFieldOf(layoutModeOf(view));
