// Downloading a font file into the font store, and activating a family: the
// file mounted as `blob:` faces into the page and every view document, then
// loaded through the document's font loading.
import type { FontFileRecord, FontStorage } from './storage.ts';
import type { FontFile } from './table.ts';

export type FontStage = 'persist' | 'download' | 'mount' | 'parse';
export const FONT_PARSE_TIMEOUT_MS = 15_000;

export class FontStageError extends Error {
  constructor(
    readonly stage: FontStage,
    cause: unknown,
  ) {
    super(cause instanceof Error ? cause.message : String(cause));
    this.name = 'FontStageError';
  }
}

/** Runs one stage; the default runs it bare, activation logs it. */
export type StageRunner = <T>(stage: FontStage, run: () => Promise<T>) => Promise<T>;
const bareStage: StageRunner = async (stage, run) => {
  try {
    return await run();
  } catch (error) {
    throw error instanceof FontStageError ? error : new FontStageError(stage, error);
  }
};

export interface DownloadDeps {
  storage: FontStorage;
  fetch: typeof fetch;
  now?: () => number;
  onProgress?: (progress: number) => void;
  stage?: StageRunner;
  /** Called with the stored file's URL when its blob is replaced (its object URL goes). */
  onReplaced?: (url: string) => void;
}

/** Stored, complete and marked so (or not marked at all). */
export function isCachedRecord(record: FontFileRecord | undefined, expectedSize?: number): boolean {
  if (!record?.blob || record.blob.size === 0) return false;
  if (expectedSize && record.blob.size !== expectedSize) return false;
  const status = record.status as string | undefined;
  const progress = record.progress as number | undefined;
  return (status === 'cached' || status === undefined) && (progress === 100 || progress === undefined);
}

const inFlight = new Map<string, Promise<FontFileRecord>>();

/** Downloads one file of `family` unless stored; one download of a file at a time. */
export function downloadFontFile(family: string, file: FontFile, deps: DownloadDeps): Promise<FontFileRecord> {
  const running = inFlight.get(file.url);
  if (running) return running;
  const run = download(family, file, deps).finally(() => inFlight.delete(file.url));
  inFlight.set(file.url, run);
  return run;
}

async function download(family: string, file: FontFile, deps: DownloadDeps): Promise<FontFileRecord> {
  const { storage } = deps;
  const now = deps.now ?? Date.now;
  const stage = deps.stage ?? bareStage;
  const existing = await stage('persist', () => storage.get(file.url));
  if (existing && isCachedRecord(existing, file.size)) {
    if (existing.status !== 'cached' || existing.progress !== 100) {
      const fixed: FontFileRecord = { ...existing, status: 'cached', progress: 100, updatedAt: now() };
      await stage('persist', () => storage.put(fixed));
      return fixed;
    }
    return existing;
  }
  const base: FontFileRecord = {
    url: file.url,
    family,
    format: file.format,
    remoteId: file.remoteId,
    size: file.size,
    platform: file.platform,
    status: 'downloading',
    progress: 0,
    createdAt: existing?.createdAt ?? now(),
    updatedAt: now(),
  };
  const put = (record: FontFileRecord) => stage('persist', () => storage.put(record));
  await put(base);
  deps.onProgress?.(0);
  try {
    const blob = await stage('download', async () => {
      const response = await deps.fetch(file.url, { cache: 'no-store' });
      if (!response.ok) throw new Error(`Font HTTP status: ${response.status}`);
      const total = Number(response.headers.get('content-length')) || file.size || 0;
      const chunks: BlobPart[] = [];
      let received = 0;
      let reported = 0;
      const reader = response.body?.getReader();
      if (reader) {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) break;
          chunks.push(value);
          received += value.byteLength;
          const progress = total > 0 ? Math.min(85, Math.round((received / total) * 85)) : 0;
          if (progress >= reported + 5 || (progress === 85 && reported !== 85)) {
            reported = progress;
            await put({ ...base, progress, updatedAt: now() });
            deps.onProgress?.(progress);
          }
        }
      } else chunks.push(await response.arrayBuffer());
      const body = new Blob(chunks, { type: `font/${file.format === 'opentype' ? 'otf' : file.format === 'truetype' ? 'ttf' : file.format}` });
      if (body.size === 0) throw new Error(`Empty font file: ${family}`);
      return body;
    });
    const stored: FontFileRecord = { ...base, blob, status: 'cached', progress: 100, updatedAt: now() };
    await put(stored);
    if (existing?.blob) deps.onReplaced?.(file.url);
    deps.onProgress?.(90);
    return stored;
  } catch (error) {
    await storage.put({ ...base, blob: undefined, status: 'error', progress: 0, updatedAt: now() }).catch(() => {});
    throw error;
  }
}

// ----- mounting -----

const objectUrls = new Map<string, string>();

export function objectUrlOf(record: FontFileRecord): string {
  let url = objectUrls.get(record.url);
  if (!url) {
    url = URL.createObjectURL(record.blob!);
    objectUrls.set(record.url, url);
  }
  return url;
}

export function dropObjectUrl(fileUrl: string): void {
  const url = objectUrls.get(fileUrl);
  if (!url) return;
  objectUrls.delete(fileUrl);
  URL.revokeObjectURL(url);
}

export const mountedStyleId = (families: string[]) => `quillo-indexeddb-fonts-${encodeURIComponent(families.join(','))}`;

const cssString = (s: string) => `"${s.replace(/["\\\n]/g, '')}"`;

/** One `@font-face` per cached file of the family, sources as object URLs. */
export function fontFaceCss(family: string, records: FontFileRecord[]): string {
  return records
    .filter((r) => r.family === family && isCachedRecord(r))
    .map((r) => `@font-face { font-family: ${cssString(family)}; src: url("${objectUrlOf(r)}") format("${r.format}"); font-display: swap; }`)
    .join('\n');
}

/** The family's faces into one document (its element replaced). */
export function mountCss(doc: Document, family: string, css: string): void {
  const id = mountedStyleId([family]);
  doc.getElementById(id)?.remove();
  if (!css) return;
  const style = doc.createElement('style');
  style.id = id;
  style.textContent = css;
  (doc.head ?? doc.documentElement).append(style);
}

// ----- activation -----

export interface FontActivationState {
  status: 'none' | 'downloading' | 'cached' | 'error';
  progress: number;
  activation?: 'loading' | 'ready' | 'error';
}

export interface ActivationDeps extends Omit<DownloadDeps, 'onProgress' | 'stage'> {
  /** The page's document and every document of the open views. */
  documents(): Document[];
  /** The mounted faces of each family, kept for documents loaded later. */
  mounted: Map<string, string>;
  report(state: FontActivationState): void;
  log(event: string, detail: Record<string, unknown>): void;
  timeoutMs?: number;
}

function withTimeout<T>(promise: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(message)), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e instanceof Error ? e : new Error(String(e)));
      },
    );
  });
}

/** Downloads (if needed), mounts and loads a family; the failed stage is in the error. */
export async function activateFont(family: string, files: FontFile[], deps: ActivationDeps): Promise<void> {
  const stage: StageRunner = async (name, run) => {
    const started = performance.now();
    deps.log('font.stage.started', { family, stage: name });
    try {
      const value = await run();
      deps.log('font.stage.succeeded', { family, stage: name, elapsedMs: Math.round(performance.now() - started) });
      return value;
    } catch (error) {
      const failure = error instanceof FontStageError ? error : new FontStageError(name, error);
      deps.log('font.stage.failed', { family, stage: failure.stage, elapsedMs: Math.round(performance.now() - started), error: failure.message });
      throw failure;
    }
  };
  let stored = false;
  try {
    const [primary, ...others] = files;
    if (!primary) throw new FontStageError('download', new Error(`No font file: ${family}`));
    await downloadFontFile(family, primary, {
      ...deps,
      stage,
      onReplaced: dropObjectUrl,
      onProgress: (progress) => deps.report({ status: progress >= 90 ? 'cached' : 'downloading', progress }),
    });
    // the family's other files (weights, styles) follow; one that fails leaves the primary face in use
    for (const file of others) await downloadFontFile(family, file, { ...deps, onReplaced: dropObjectUrl }).catch(() => undefined);
    stored = true;
    // the record is cached/100; the activation's own progress goes on from 90
    deps.report({ status: 'cached', progress: 90, activation: 'loading' });
    await stage('mount', async () => {
      const css = fontFaceCss(family, await deps.storage.byFamily(family));
      if (!css) throw new Error(`Font face unavailable: ${family}`);
      deps.mounted.set(family, css);
      for (const doc of deps.documents()) mountCss(doc, family, css);
    });
    deps.report({ status: 'cached', progress: 94, activation: 'loading' });
    await stage('parse', async () => {
      const [page, ...views] = deps.documents();
      const load = (doc: Document) => withTimeout(doc.fonts.load(`16px ${cssString(family)}`), deps.timeoutMs ?? FONT_PARSE_TIMEOUT_MS, `Font load timed out: ${family}`);
      const faces = page ? await load(page) : [];
      if (faces.length === 0) throw new Error(`Font face unavailable: ${family}`);
      await Promise.all(views.map((doc) => load(doc).catch(() => [])));
    });
    deps.report({ status: 'cached', progress: 100, activation: 'ready' });
  } catch (error) {
    const failure = error instanceof FontStageError ? error : new FontStageError('persist', error);
    deps.log('font.activation.failed', { family, stage: failure.stage, error: failure.message });
    deps.report(stored ? { status: 'cached', progress: 100, activation: 'error' } : { status: 'error', progress: 0, activation: 'error' });
    throw failure;
  }
}

export const fontFailureKey = (error: unknown): string => {
  const stage = error instanceof FontStageError ? error.stage : null;
  return stage ? `reader_font_${stage}_failed` : 'reader_font_unknown_failed';
};
