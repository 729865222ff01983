import { BlobReader, BlobWriter, TextReader, Uint8ArrayWriter, ZipReader, ZipWriter, configure } from '@zip.js/zip.js';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { setLogSink, type LogEntry } from '@/core/logging/index.ts';
import { uploadFeedbackLogs, type FeedbackUploadOptions } from './feedback-upload.ts';

configure({ useWebWorkers: false });

const PASSWORD = 'test-zip-key';
const ZIP_KEY = btoa(PASSWORD);
const NOW = new Date(2026, 0, 2, 3, 4, 5);

afterEach(() => setLogSink(undefined));

async function shellArchive(manifest: unknown): Promise<Uint8Array> {
  const writer = new ZipWriter(new Uint8ArrayWriter());
  await writer.add('manifest.json', new TextReader(JSON.stringify(manifest)));
  await writer.add('logs/frontend.jsonl', new TextReader('{}\n'));
  return writer.close();
}

async function run(options: Partial<FeedbackUploadOptions> & { manifest?: unknown } = {}) {
  const archive = await shellArchive(
    options.manifest ?? {
      schemaVersion: 1,
      build: {
        version: '1.1.0',
        os: 'linux',
        osVersion: '6.1',
        architecture: 'unknown',
        webview: { name: 'WebKitGTK', engine: 'WebKit', runtimeVersion: '', source: 'system' },
      },
    },
  );
  const upload = vi.fn(async (_file: File, ..._rest: unknown[]) => ({ remoteFileId: 'log-1' }));
  const invoke = vi.fn(async () => archive);
  const result = uploadFeedbackLogs({ zipKey: ZIP_KEY, invoke, flush: async () => {}, upload, now: () => NOW, ...options });
  return { result, upload, invoke, archive };
}

async function openUploaded(file: File, password: string) {
  const reader = new ZipReader(new BlobReader(file), { password });
  const entries = await reader.getEntries();
  const read = async (name: string) => entries.find((e) => e.filename === name)!.getData!(new BlobWriter());
  return { names: entries.map((e) => e.filename), entries, read };
}

// Encrypted archives (key derivation, AES) made and read back: seconds on a busy machine.
describe('uploadFeedbackLogs', { timeout: 30_000 }, () => {
  test('uploads an encrypted archive of the shell archive and the environment record', async () => {
    const { result, upload, invoke, archive } = await run({ flush: async () => Promise.reject(new Error('LOG_FLUSH_TIMEOUT')) });
    await expect(result).resolves.toEqual({ remoteFileId: 'log-1' });
    expect(invoke).toHaveBeenCalledWith('prepare_feedback_diagnostic_logs');
    const [file, , , , bizType] = upload.mock.calls[0]!;
    expect(bizType).toBe('log');
    expect(file.name).toBe(`pc_quillo_logs_${NOW.getTime()}.zip`);

    await expect(openUploaded(file, 'wrong').then((z) => z.read('pc-diagnostics.zip'))).rejects.toThrow();
    const zip = await openUploaded(file, PASSWORD);
    expect(zip.names).toEqual(['pc-diagnostics.zip', 'meta-20260102_030405.json']);
    expect(zip.entries.every((e) => e.encrypted)).toBe(true);
    const inner = new Uint8Array(await (await zip.read('pc-diagnostics.zip')).arrayBuffer());
    expect(Buffer.from(inner).equals(Buffer.from(archive))).toBe(true);

    const metaText = await (await zip.read('meta-20260102_030405.json')).text();
    expect(metaText).toContain('\n  "exportedAt"');
    const meta = JSON.parse(metaText);
    expect(meta).toMatchObject({
      exportedAt: NOW.toISOString(),
      exportedAtTimestamp: NOW.getTime(),
      app: { name: 'folivox-pc', version: '1.1.0' },
      system: { os: 'linux', version: '6.1', architecture: null, source: 'native' },
      browser: { webview: { name: 'WebKitGTK', engine: 'WebKit', runtimeVersion: null, source: 'system' } },
      platform: 'desktop',
      nativeEnvironment: 'pc-diagnostics.zip/manifest.json',
      diagnostics: { incomplete: true },
    });
    expect(metaText).not.toMatch(/user(Id|name)?"|token|nickname|email/i);
  });

  test('an unreadable manifest leaves the native fields empty', async () => {
    const { result, upload } = await run({ manifest: 'not an object' });
    await result;
    const zip = await openUploaded(upload.mock.calls[0]![0], PASSWORD);
    const meta = JSON.parse(await (await zip.read('meta-20260102_030405.json')).text());
    expect(meta.system).toMatchObject({ os: null, version: null, architecture: null });
    expect(meta.browser.webview).toBeNull();
    expect(meta.diagnostics).toEqual({ incomplete: false });
  });

  test('without a zipKey nothing is uploaded and the failure is logged', async () => {
    const entries: LogEntry[] = [];
    setLogSink((entry) => void entries.push(entry));
    const { result, upload } = await run({ zipKey: '' });
    await expect(result).rejects.toThrow('Missing zipKey in env');
    expect(upload).not.toHaveBeenCalled();
    expect(entries).toMatchObject([{ level: 'error', event: 'feedback.logs.upload_failed', metadata: { errorCode: 'LOG_UPLOAD_FAILED' } }]);
  });
});
