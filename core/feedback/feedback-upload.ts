// The feedback log archive: the shell's diagnostics archive and a record of
// the page's environment, zipped with the build's archive password and
// uploaded for support. It holds no user or token fields.
import { asBytes, invoke } from '@/core/bridge/index.ts';
import { buildSettings, webProject } from '@/core/env/index.ts';
import { flushDiagnosticLogs, logger } from '@/core/logging/index.ts';
import { uploadFile } from '@/core/transfers/index.ts';

export const SHELL_ARCHIVE_NAME = 'pc-diagnostics.zip';

interface Upload {
  (file: File, onProgress: undefined, onFinish: undefined, signal: undefined, bizType: string): Promise<unknown>;
}

export interface FeedbackUploadOptions {
  zipKey?: string;
  invoke?: (command: string) => Promise<unknown>;
  flush?: () => Promise<void>;
  upload?: Upload;
  now?: () => Date;
}

interface NativeBuild {
  os: string | null;
  osVersion: string | null;
  architecture: string | null;
  webview: { name: string | null; engine: string | null; runtimeVersion: string | null; source: string | null } | null;
}

type ZipModule = typeof import('@zip.js/zip.js');
let zipModule: Promise<ZipModule> | null = null;

function loadZip(): Promise<ZipModule> {
  zipModule ??= import('@zip.js/zip.js').then((zip) => {
    zip.configure({ useWebWorkers: false });
    return zip;
  });
  return zipModule;
}

function known(value: unknown): string | null {
  return typeof value === 'string' && value && value !== 'unknown' ? value : null;
}

async function nativeBuild(zip: ZipModule, archive: Uint8Array): Promise<NativeBuild | null> {
  const reader = new zip.ZipReader(new zip.Uint8ArrayReader(archive));
  try {
    const entry = (await reader.getEntries()).find((e) => e.filename === 'manifest.json');
    if (!entry?.getData) return null;
    const build = (JSON.parse(await entry.getData(new zip.TextWriter())) as { build?: Record<string, unknown> })?.build;
    if (!build || typeof build !== 'object') return null;
    const webview = build.webview && typeof build.webview === 'object' ? (build.webview as Record<string, unknown>) : null;
    return {
      os: known(build.os),
      osVersion: known(build.osVersion),
      architecture: known(build.architecture),
      webview: webview
        ? {
            name: known(webview.name),
            engine: known(webview.engine),
            runtimeVersion: known(webview.runtimeVersion),
            source: known(webview.source),
          }
        : null,
    };
  } catch {
    return null;
  } finally {
    await reader.close().catch(() => {});
  }
}

function pageRecord() {
  const loc = typeof location !== 'undefined' ? location : undefined;
  const doc = typeof document !== 'undefined' ? document : undefined;
  return { href: loc?.href ?? null, origin: loc?.origin ?? null, pathname: loc?.pathname ?? null, referrer: doc?.referrer ?? null };
}

function browserRecord(build: NativeBuild | null) {
  const nav = (typeof navigator !== 'undefined' ? navigator : undefined) as
    | (Navigator & { userAgentData?: unknown; deviceMemory?: number })
    | undefined;
  return {
    userAgent: nav?.userAgent ?? null,
    userAgentData: nav?.userAgentData ?? null,
    language: nav?.language ?? null,
    languages: nav?.languages ? [...nav.languages] : null,
    platform: nav?.platform ?? null,
    vendor: nav?.vendor ?? null,
    cookieEnabled: nav?.cookieEnabled ?? null,
    onLine: nav?.onLine ?? null,
    hardwareConcurrency: nav?.hardwareConcurrency ?? null,
    deviceMemory: nav?.deviceMemory ?? null,
    maxTouchPoints: nav?.maxTouchPoints ?? null,
    webview: build?.webview ?? null,
  };
}

function displayRecord() {
  const win = typeof window !== 'undefined' ? window : undefined;
  const screen = win?.screen;
  return {
    viewportWidth: win?.innerWidth ?? null,
    viewportHeight: win?.innerHeight ?? null,
    screenWidth: screen?.width ?? null,
    screenHeight: screen?.height ?? null,
    availWidth: screen?.availWidth ?? null,
    availHeight: screen?.availHeight ?? null,
    colorDepth: screen?.colorDepth ?? null,
    pixelDepth: screen?.pixelDepth ?? null,
    devicePixelRatio: win?.devicePixelRatio ?? null,
  };
}

export function environmentRecord(now: Date, build: NativeBuild | null, incomplete: boolean) {
  return {
    exportedAt: now.toISOString(),
    exportedAtTimestamp: now.getTime(),
    app: { name: webProject.name, version: webProject.version },
    page: pageRecord(),
    browser: browserRecord(build),
    display: displayRecord(),
    system: {
      timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone ?? null,
      os: build?.os ?? null,
      version: build?.osVersion ?? null,
      architecture: build?.architecture ?? null,
      source: 'native',
    },
    platform: 'desktop',
    nativeEnvironment: `${SHELL_ARCHIVE_NAME}/manifest.json`,
    diagnostics: { incomplete },
  };
}

const two = (n: number) => String(n).padStart(2, '0');
export function localStamp(date: Date): string {
  return (
    `${date.getFullYear()}${two(date.getMonth() + 1)}${two(date.getDate())}_` +
    `${two(date.getHours())}${two(date.getMinutes())}${two(date.getSeconds())}`
  );
}

function archivePassword(zipKey: string): Uint8Array {
  if (!zipKey) throw new Error('Missing zipKey in env');
  return Uint8Array.from(atob(zipKey), (c) => c.charCodeAt(0));
}

function defaultUpload(...args: Parameters<Upload>): Promise<unknown> {
  return uploadFile(...args);
}

export async function uploadFeedbackLogs(options: FeedbackUploadOptions = {}): Promise<unknown> {
  const run = options.invoke ?? ((command: string) => invoke(command));
  const now = (options.now ?? (() => new Date()))();
  try {
    const rawPassword = archivePassword(options.zipKey ?? buildSettings().zipKey);
    let incomplete = false;
    await (options.flush ?? flushDiagnosticLogs)().catch(() => {
      incomplete = true;
    });
    const shellArchive = asBytes(await run('prepare_feedback_diagnostic_logs'));
    const zip = await loadZip();
    const build = await nativeBuild(zip, shellArchive);
    const meta = JSON.stringify(environmentRecord(now, build, incomplete), null, 2);

    const writer = new zip.ZipWriter(new zip.BlobWriter('application/zip'), { rawPassword, encryptionStrength: 3 });
    await writer.add(SHELL_ARCHIVE_NAME, new zip.Uint8ArrayReader(shellArchive));
    await writer.add(`meta-${localStamp(now)}.json`, new zip.TextReader(meta));
    const archive = await writer.close();
    const file = new File([archive], `pc_quillo_logs_${now.getTime()}.zip`, { type: 'application/zip' });
    return await (options.upload ?? defaultUpload)(file, undefined, undefined, undefined, 'log');
  } catch (error) {
    logger.error('feedback.logs.upload_failed', { errorCode: 'LOG_UPLOAD_FAILED' });
    throw error;
  }
}
