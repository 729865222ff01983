// The reader's fonts: the font table, each family's download and activation
// state, and choosing a family in the drawer.
import { create } from 'zustand';
import { buildSettings } from '@/core/env';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { logger } from '@/core/logging';
import { apiClient } from '@/core/net';
import { activateFont, fontFaceCss, fontFailureKey, isCachedRecord, mountCss, type FontActivationState } from '../fonts/loader.ts';
import { fontStorage, type FontStorage } from '../fonts/storage.ts';
import { buildFontTable, builtInFontTable, serviceFontItems, type FontTableEntry } from '../fonts/table.ts';
import { useViewersStore } from './viewers.ts';

export const LEGACY_FONT_CACHE = 'quillo-fonts-v1';

export interface FontsState {
  table: FontTableEntry[];
  states: Record<string, FontActivationState>;
  /** Loads the table, copies the legacy cache, reads the stored state and mounts the stored fonts. */
  start(): Promise<void>;
  /** Downloads if needed and activates; false when it failed (the message was shown). */
  activate(family: string): Promise<boolean>;
  entry(family: string): FontTableEntry | null;
}

/** The faces mounted so far, by family, for documents loaded later. */
export const mountedFonts = new Map<string, string>();

let storage: FontStorage | null = null;
const store = () => (storage ??= fontStorage());
let legacyCopied: Promise<void> | null = null;

export function setFontStorageForTests(next: FontStorage | null): void {
  storage = next;
  legacyCopied = null;
  storedMounted = null;
  mountedFonts.clear();
}

/** The page's document and every document the open views show. */
export function fontDocuments(): Document[] {
  const docs: Document[] = [document];
  for (const viewer of Object.values(useViewersStore.getState().viewers)) {
    const renderer = viewer.view?.renderer as { getContents?(): { doc: Document }[] } | undefined;
    for (const { doc } of renderer?.getContents?.() ?? []) if (doc && !docs.includes(doc)) docs.push(doc);
  }
  return docs;
}

let storedMounted: Promise<void> | null = null;

/** Once per session: every stored family's faces into the page and the open views (no network). */
export function mountStoredFonts(): Promise<void> {
  return (storedMounted ??= (async () => {
    let records: Awaited<ReturnType<FontStorage['all']>> = [];
    try {
      records = await store().all();
    } catch (error) {
      console.warn('The font store could not be read', error);
    }
    for (const family of new Set(records.filter((r) => isCachedRecord(r)).map((r) => r.family))) {
      if (mountedFonts.has(family)) continue;
      const css = fontFaceCss(family, records);
      if (!css) continue;
      mountedFonts.set(family, css);
      for (const doc of fontDocuments()) mountCss(doc, family, css);
    }
  })());
}

export async function loadFontTable(): Promise<FontTableEntry[]> {
  const builtIns = builtInFontTable(buildSettings().staticHost);
  try {
    const reply = await apiClient.get('/api/configs/font', { silent: true } as never);
    return buildFontTable(builtIns, serviceFontItems(reply));
  } catch (error) {
    console.warn('The font list could not be loaded; the built-in fonts stay', error);
    return builtIns;
  }
}

/** Once per session: table fonts without a stored file taken from the old Cache Storage copy. */
export function copyLegacyFontCache(table: FontTableEntry[], target: FontStorage = store()): Promise<void> {
  return (legacyCopied ??= (async () => {
    if (typeof caches === 'undefined') return;
    try {
      if (!(await caches.has(LEGACY_FONT_CACHE))) return;
      const cache = await caches.open(LEGACY_FONT_CACHE);
      for (const entry of table) {
        for (const file of entry.files) {
          const stored = await target.get(file.url);
          if (stored?.blob && stored.blob.size > 0) continue;
          const hit = await cache.match(file.url);
          if (!hit) continue;
          const blob = await hit.blob();
          if (blob.size === 0) continue;
          const now = Date.now();
          await target.put({ url: file.url, family: entry.family, format: file.format, remoteId: file.remoteId, size: file.size, platform: file.platform, blob, status: 'cached', progress: 100, createdAt: stored?.createdAt ?? now, updatedAt: now });
        }
      }
      await caches.delete(LEGACY_FONT_CACHE);
    } catch (error) {
      console.warn('The old font cache could not be copied', error);
    }
  })());
}

export const useFontsStore = create<FontsState>((set, get) => {
  const report = (family: string, state: FontActivationState) => set({ states: { ...get().states, [family]: state } });
  const running = new Map<string, Promise<boolean>>();
  return {
    table: [],
    states: {},
    entry: (family) => get().table.find((e) => e.family === family) ?? null,
    async start() {
      const table = await loadFontTable();
      set({ table });
      await copyLegacyFontCache(table);
      const states: Record<string, FontActivationState> = {};
      let records: Awaited<ReturnType<FontStorage['all']>> = [];
      try {
        records = await store().all();
      } catch (error) {
        console.warn('The font store could not be read', error);
      }
      for (const entry of table) {
        const record = records.find((r) => r.url === entry.primary.url);
        states[entry.family] = isCachedRecord(record, entry.primary.size)
          ? { status: 'cached', progress: 100, ...get().states[entry.family] }
          : record?.status === 'error'
            ? { status: 'error', progress: 0 }
            : { status: 'none', progress: 0 };
      }
      set({ states: { ...states } });
      for (const entry of table) {
        if (states[entry.family]?.status !== 'cached') continue;
        const css = fontFaceCss(entry.family, records);
        if (!css) continue;
        mountedFonts.set(entry.family, css);
        mountCss(document, entry.family, css);
      }
    },
    activate(family) {
      const again = running.get(family);
      if (again) return again;
      const entry = get().entry(family);
      if (!entry) return Promise.resolve(true);
      const run = activateFont(family, entry.files, {
        storage: store(),
        fetch: (input, init) => fetch(input, init),
        documents: fontDocuments,
        mounted: mountedFonts,
        report: (state) => report(family, state),
        log: (event, detail) => (event.endsWith('failed') ? logger.warn(event, detail) : logger.info(event, detail)),
      })
        .then(() => true)
        .catch((error: unknown) => {
          void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate(fontFailureKey(error), { font: family }) });
          return false;
        })
        .finally(() => running.delete(family));
      running.set(family, run);
      return run;
    },
  };
});
