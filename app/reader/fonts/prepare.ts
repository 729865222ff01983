// Preparation of each loaded book document: the book's own font families
// dropped (its faces kept), `file:///` faces stripped, the CJK local faces
// and the stored fonts added. Book documents get inline styles only (G5).
import { READER_STYLES_MARK } from '../services/styles.ts';
const FILE_URL = /url\(\s*(["']?)file:\/\/\/[^)]*\1\s*\)(\s*format\([^)]*\))?\s*,?/gi;

export const CJK_FACES_ID = 'folivox-cjk-font-faces';

const localFaces: [string, string[]][] = [
  ['FangSong', ['FangSong', 'STFangsong', '仿宋']],
  ['Kaiti', ['KaiTi', 'STKaiti', '楷体']],
  ['寒蝉半圆体', ['寒蝉半圆体', 'ChillRoundGothic']],
  ['思源宋体', ['思源宋体', 'Source Han Serif SC', 'Noto Serif CJK SC']],
  ['思源黑体', ['思源黑体', 'Source Han Sans SC', 'Noto Sans CJK SC']],
  ['朱雀仿宋', ['朱雀仿宋', 'Zhuque Fangsong (technical preview)']],
  ['阿里妈妈方圆体', ['阿里妈妈方圆体', 'AlimamaFangYuanTiVF']],
  ['霞鹜文楷', ['霞鹜文楷', 'LXGW WenKai']],
];

/** The CJK faces by their local names; the static host's copies come from the font store. */
export const CJK_LOCAL_FACES = localFaces
  .map(([family, names]) => `@font-face { font-family: "${family}"; src: ${names.map((n) => `local("${n}")`).join(', ')}; }`)
  .join('\n');

/** `src` list items of a font-face rule that do not point to `file:///`. */
export function stripFileSources(src: string): string {
  return src
    .split(/,(?![^(]*\))/)
    .map((s) => s.trim())
    .filter((s) => s && !/file:\/\/\//i.test(s))
    .join(', ');
}

type RuleList = CSSRuleList & { [index: number]: CSSRule };
interface RuleParent {
  cssRules: RuleList;
  deleteRule(index: number): void;
  insertRule(rule: string, index?: number): number;
}

function cleanRules(parent: RuleParent): void {
  for (let i = parent.cssRules.length - 1; i >= 0; i -= 1) {
    const rule = parent.cssRules[i]!;
    const type = rule.constructor?.name;
    if (type === 'CSSFontFaceRule' || rule.type === 5) {
      const style = (rule as CSSFontFaceRule).style;
      const src = style.getPropertyValue('src');
      if (!src.trim()) {
        parent.deleteRule(i);
        continue;
      }
      if (!/file:\/\/\//i.test(src)) continue;
      const kept = stripFileSources(src);
      if (!kept) parent.deleteRule(i);
      else style.setProperty('src', kept);
      continue;
    }
    if ('style' in rule && (rule as CSSStyleRule).style) (rule as CSSStyleRule).style.removeProperty('font-family');
    if ('cssRules' in rule && (rule as unknown as RuleParent).cssRules) {
      try {
        cleanRules(rule as unknown as RuleParent);
      } catch {
        // a rule whose children cannot be read
      }
    }
  }
}

const isOwnStyle = (node: Node | null | undefined) => {
  const text = node?.textContent ?? '';
  return text.startsWith(READER_STYLES_MARK) || (node as Element | null)?.id?.startsWith('quillo-indexeddb-fonts-') || (node as Element | null)?.id === CJK_FACES_ID;
};

/** The book's style rules and inline styles without `font-family`, faces without `file:///` (the reader's own sheets left alone). */
export function stripBookFonts(doc: Document): void {
  for (const style of doc.querySelectorAll('style')) {
    if (isOwnStyle(style)) continue;
    const text = style.textContent ?? '';
    if (/file:\/\/\//i.test(text)) style.textContent = text.replace(FILE_URL, '').replace(/,\s*(;|})/g, '$1');
  }
  for (const owner of doc.querySelectorAll<HTMLStyleElement | HTMLLinkElement>('style, link[rel~="stylesheet"]')) {
    const sheet = owner.sheet;
    if (!sheet || isOwnStyle(owner)) continue;
    try {
      cleanRules(sheet as unknown as RuleParent);
    } catch {
      // a sheet of another origin: the sanitiser let none through
    }
  }
  for (const element of doc.querySelectorAll<HTMLElement>('[style]')) element.style?.removeProperty('font-family');
}

export function appendStyle(doc: Document, id: string, css: string): void {
  doc.getElementById(id)?.remove();
  const style = doc.createElement('style');
  style.id = id;
  style.textContent = css;
  (doc.head ?? doc.documentElement).append(style);
}
