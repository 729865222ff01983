// The reader's font lists, the table of downloadable fonts (built-ins on the
// static-file host plus the service's list) and the font menu's order.
import type { FontFormat } from './storage.ts';

export const CJK_BUILTIN_FAMILIES = ['寒蝉半圆体', '思源宋体', '思源黑体', '朱雀仿宋', '阿里妈妈方圆体', '霞鹜文楷'];
export const SERIF_FONTS = [...CJK_BUILTIN_FAMILIES, 'Bitter', 'Literata', 'Merriweather', 'Vollkorn', 'Georgia', 'Times New Roman'];
export const SANS_SERIF_FONTS = ['Roboto', 'Noto Sans', 'Open Sans', 'Helvetica', 'Arial'];
export const MONOSPACE_FONTS = ['Fira Code', 'Lucida Console', 'Consolas', 'Courier New'];
export const CJK_FALLBACK_FONTS = ['MiSans L3'];
const OPENTYPE_BUILTINS = new Set(['寒蝉半圆体', '思源宋体']);

export interface FontFile {
  url: string;
  format: FontFormat;
  remoteId?: string | number;
  size?: number;
  platform?: string;
}

export interface FontTableEntry {
  family: string;
  /** The family's first file. */
  primary: FontFile;
  files: FontFile[];
  builtIn: boolean;
}

export function formatOfUrl(url: string): FontFormat {
  const path = url.split(/[?#]/)[0] ?? '';
  const ext = /\.([a-z0-9]+)$/i.exec(path)?.[1]?.toLowerCase();
  switch (ext) {
    case 'otf':
      return 'opentype';
    case 'woff':
      return 'woff';
    case 'woff2':
      return 'woff2';
    case 'svg':
      return 'svg';
    default:
      return 'truetype';
  }
}

/** The six CJK built-ins on the static-file host; none without a host. */
export function builtInFontTable(staticHost: string): FontTableEntry[] {
  if (!staticHost) return [];
  return CJK_BUILTIN_FAMILIES.map((family) => {
    const url = `${staticHost}/static/file/static/font/zh-CN/${encodeURIComponent(family)}.${OPENTYPE_BUILTINS.has(family) ? 'otf' : 'ttf'}`;
    const file: FontFile = { url, format: formatOfUrl(url) };
    return { family, primary: file, files: [file], builtIn: true };
  });
}

interface ServiceFontItem {
  id?: string | number;
  name?: unknown;
  url?: unknown;
  size?: unknown;
  platform?: unknown;
}

/** The items of GET /configs/font: `data` is the list or holds it. */
export function serviceFontItems(reply: unknown): ServiceFontItem[] {
  const data = (reply as { data?: unknown } | null)?.data ?? reply;
  if (Array.isArray(data)) return data as ServiceFontItem[];
  if (data && typeof data === 'object') {
    for (const value of Object.values(data)) if (Array.isArray(value)) return value as ServiceFontItem[];
  }
  return [];
}

/** Built-ins plus the service's families (which replace built-ins of their name). */
export function buildFontTable(builtIns: FontTableEntry[], items: ServiceFontItem[]): FontTableEntry[] {
  const seen = new Set<string>();
  const service = new Map<string, FontTableEntry>();
  for (const item of items) {
    const name = typeof item.name === 'string' ? item.name.trim() : '';
    const url = typeof item.url === 'string' ? item.url.trim() : '';
    if (!name || !url || seen.has(url)) continue;
    seen.add(url);
    const size = Number(item.size);
    const file: FontFile = {
      url,
      format: formatOfUrl(url),
      remoteId: item.id,
      size: Number.isFinite(size) && size > 0 ? size : undefined,
      platform: typeof item.platform === 'string' ? item.platform : undefined,
    };
    const entry = service.get(name);
    if (entry) entry.files.push(file);
    else service.set(name, { family: name, primary: file, files: [file], builtIn: false });
  }
  const out = builtIns.filter((b) => !service.has(b.family));
  return [...out, ...service.values()];
}

export type FontGroup = 'zh-CN' | 'en' | 'zh-TW' | 'ja' | 'ko' | 'fr' | 'other';
const GROUP_ORDER: FontGroup[] = ['zh-CN', 'en', 'zh-TW', 'ja', 'ko', 'fr', 'other'];
const LATIN = new Set([...SERIF_FONTS, ...SANS_SERIF_FONTS, ...MONOSPACE_FONTS].filter((f) => !CJK_BUILTIN_FAMILIES.includes(f)));

function groupOfPlatform(platform: string): FontGroup | null {
  const p = platform.toLowerCase();
  if (/繁|traditional|zh-tw|zh_tw|zh-hk|hant/.test(p)) return 'zh-TW';
  if (/简|中文|simplified|chinese|zh-cn|zh_cn|hans|\bzh\b/.test(p)) return 'zh-CN';
  if (/english|英|\ben\b/.test(p)) return 'en';
  if (/japan|日|\bja\b/.test(p)) return 'ja';
  if (/korea|韩|한|\bko\b/.test(p)) return 'ko';
  if (/french|fran|法|\bfr\b/.test(p)) return 'fr';
  return null;
}

export function fontGroupOf(family: string, platform?: string): FontGroup {
  const byPlatform = platform ? groupOfPlatform(platform) : null;
  if (byPlatform) return byPlatform;
  if (/[\u3040-\u30ff]/.test(family)) return 'ja';
  if (/[\uac00-\ud7af\u1100-\u11ff]/.test(family)) return 'ko';
  if (CJK_BUILTIN_FAMILIES.includes(family) || /[\u4e00-\u9fff]/.test(family)) return 'zh-CN';
  if (LATIN.has(family)) return 'en';
  return 'other';
}

/** The group of a book language ("zh-TW", "zh", "en-US", ...). */
export function fontGroupOfLanguage(language: string | undefined): FontGroup | null {
  const l = (language ?? '').toLowerCase();
  if (!l) return null;
  if (/^zh[-_](tw|hk|mo|hant)/.test(l)) return 'zh-TW';
  if (l.startsWith('zh')) return 'zh-CN';
  for (const g of ['en', 'ja', 'ko', 'fr'] as const) if (l.startsWith(g)) return g;
  return 'other';
}

export interface MenuFont {
  family: string;
  platform?: string;
}

/** Groups zh-CN, en, zh-TW, ja, ko, fr, other with the book language's first; by name within. */
export function orderFontMenu<T extends MenuFont>(fonts: T[], bookLanguage?: string): T[] {
  const first = fontGroupOfLanguage(bookLanguage);
  const order = first ? [first, ...GROUP_ORDER.filter((g) => g !== first)] : GROUP_ORDER;
  const rank = (f: T) => order.indexOf(fontGroupOf(f.family, f.platform));
  return [...fonts].sort((a, b) => rank(a) - rank(b) || a.family.localeCompare(b.family));
}
