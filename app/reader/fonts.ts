// The page's part in the book documents' fonts: the web-font faces it fetched
// for the families in use, and the preparation of each loaded document.
import { buildSettings } from '@/core/env';
import { mountCss } from './fonts/loader.ts';
import { appendStyle, CJK_FACES_ID, CJK_LOCAL_FACES, stripBookFonts } from './fonts/prepare.ts';
import { createWebFontFaces } from './fonts/webFonts.ts';
import { CJK_FALLBACK_FAMILY } from './services/styles.ts';
import type { ViewSettings } from './services/viewSettings.ts';
import { mountedFonts } from './store/fonts.ts';
import { useViewersStore } from './store/viewers.ts';

let faces: ReturnType<typeof createWebFontFaces> | null = null;

const webFaces = () =>
  (faces ??= createWebFontFaces(
    { stylesheets: buildSettings().webFontStylesheets, staticHost: buildSettings().staticHost, fetch: (input, init) => fetch(input, init) },
    // more faces arrived: every open view gets the style sheet again
    () => {
      for (const viewer of Object.values(useViewersStore.getState().viewers)) viewer.applySettings();
    },
  ));

function familiesInUse(view: ViewSettings): string[] {
  const chosen = view.defaultFont === 'Sans-serif' ? view.sansSerifFont : view.defaultFont === 'Monospace' ? view.monospaceFont : view.serifFont;
  return [typeof chosen === 'string' ? chosen : '', CJK_FALLBACK_FAMILY].filter(Boolean);
}

export const readerFonts = {
  webFontFaces: (view: ViewSettings): string => webFaces().facesFor(familiesInUse(view)),
  prepareDocument(doc: Document): void {
    stripBookFonts(doc);
    appendStyle(doc, CJK_FACES_ID, CJK_LOCAL_FACES);
    for (const [family, css] of mountedFonts) mountCss(doc, family, css);
  },
};
