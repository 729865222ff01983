// The web-font faces of the content style sheet: the page fetches the
// configured style sheets and the faces of the families in use itself and
// hands the book documents `@font-face` rules with `blob:` sources (G5).
export interface WebFontSource {
  /** The style-sheet addresses (`VITE_WEB_FONT_STYLESHEETS`); empty: nothing fetched. */
  stylesheets: string[];
  /** The static-file host; rules pointing to its CJK fonts are dropped. */
  staticHost: string;
  fetch: typeof fetch;
  createObjectURL?: (blob: Blob) => string;
}

export interface FaceRule {
  family: string;
  /** The rule with its `url()` sources resolved against the sheet. */
  text: string;
  urls: string[];
}

const FACE_RULE = /@font-face\s*\{[^}]*\}/gi;

export const familyKey = (family: string) => family.replace(/["'\s]/g, '').toLowerCase();

/** The `@font-face` rules of a style sheet, their sources made absolute. */
export function parseFaceRules(css: string, sheetUrl: string, staticHost: string): FaceRule[] {
  const out: FaceRule[] = [];
  for (const match of css.replace(/\/\*[\s\S]*?\*\//g, '').match(FACE_RULE) ?? []) {
    const family = /font-family\s*:\s*([^;}]+)/i.exec(match)?.[1]?.trim().replace(/^["']|["']$/g, '');
    if (!family) continue;
    const urls: string[] = [];
    const text = match.replace(/url\(\s*(["']?)([^)"']+)\1\s*\)/gi, (_, _q: string, raw: string) => {
      let absolute: string;
      try {
        absolute = new URL(raw, sheetUrl).href;
      } catch {
        return 'url("")';
      }
      urls.push(absolute);
      return `url("${absolute}")`;
    });
    if (staticHost && urls.some((u) => u.startsWith(`${staticHost}/static/file/static/font/`))) continue;
    if (urls.length === 0) continue;
    out.push({ family, text, urls });
  }
  return out;
}

/** The faces, fetched once, of the families asked for; `changed` fires when more arrived. */
export function createWebFontFaces(source: WebFontSource, changed: () => void) {
  let rules: Promise<FaceRule[]> | null = null;
  const ready = new Map<string, string>(); // family key -> css with blob sources
  const asked = new Set<string>();
  const objectUrl = source.createObjectURL ?? ((b: Blob) => URL.createObjectURL(b));

  const loadRules = () =>
    (rules ??= Promise.all(
      source.stylesheets.map(async (sheet) => {
        try {
          const response = await source.fetch(sheet, { credentials: 'omit' });
          if (!response.ok) throw new Error(`HTTP ${response.status}`);
          return parseFaceRules(await response.text(), sheet, source.staticHost);
        } catch (error) {
          console.warn('A web-font style sheet could not be loaded', { sheet, error: String(error) });
          return [];
        }
      }),
    ).then((lists) => lists.flat()));

  async function fetchFamily(key: string): Promise<void> {
    const faces = (await loadRules()).filter((r) => familyKey(r.family) === key);
    if (faces.length === 0) return;
    const texts: string[] = [];
    for (const face of faces) {
      let text = face.text;
      for (const url of face.urls) {
        try {
          const response = await source.fetch(url, { credentials: 'omit' });
          if (!response.ok) throw new Error(`HTTP ${response.status}`);
          text = text.split(`url("${url}")`).join(`url("${objectUrl(await response.blob())}")`);
        } catch {
          text = text.split(`url("${url}")`).join('url("")');
        }
      }
      texts.push(text);
    }
    ready.set(key, texts.join('\n'));
    changed();
  }

  return {
    /** The faces of `families` fetched so far; asks for the others. */
    facesFor(families: string[]): string {
      if (source.stylesheets.length === 0) return '';
      const out: string[] = [];
      for (const family of families) {
        const key = familyKey(family);
        const css = ready.get(key);
        if (css) out.push(css);
        else if (!asked.has(key)) {
          asked.add(key);
          void fetchFamily(key);
        }
      }
      return out.join('\n');
    },
  };
}
