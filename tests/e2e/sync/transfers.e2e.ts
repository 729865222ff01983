// File transfers in Chromium against the fake service and its object store.
import { BlobWriter, TextReader, Uint8ArrayReader, Uint8ArrayWriter, ZipReader, ZipWriter, configure } from '@zip.js/zip.js';
import { createHash, randomBytes } from 'node:crypto';
import { expect, test } from 'vitest';
import { bodyOf, inPage, sent, useSyncSuite } from './support.ts';

configure({ useWebWorkers: false });

const MiB = 1024 * 1024;
const suite = useSyncSuite();

test('a 6 MiB book goes up in two presigned parts, arrives byte-identical and is bound to its shelf book', async () => {
  const { service } = suite;
  const content = randomBytes(6 * MiB);
  const book = { bookId: 'book-six', hash: createHash('md5').update(content).digest('hex'), title: 'Six', author: 'Author', format: 'EPUB' };
  const page = await suite.openHarness(await suite.newContext());

  await inPage(page, (h, [b, bytes]) => h.uploadBook(b, bytes), [book, content.toString('base64')] as const);
  await inPage(page, (h) => h.startEngine());
  await expect
    .poll(() => inPage(page, async (h) => (await h.tasks()).map((t) => `${t.operation} ${t.status} ${t.error ?? ''}`)), {
      timeout: 30_000,
      message: 'the metadata and upload tasks should both finish',
    })
    .toEqual([]);

  const shelfBook = (await service.syncState()).books.find((b) => b.bookId === book.bookId);
  expect(shelfBook?.sourceFileId, 'the shelf book should be bound to the uploaded file').toBeTruthy();
  expect((await service.syncObject(shelfBook!.sourceFileId)).equals(content), 'the stored file should be the book byte for byte').toBe(true);

  const log = await service.requests();
  const parts = sent(log, 'PUT', /^\/__oss\/put\//);
  expect(parts.map((p) => p.bodyLength).sort((a, b) => a - b)).toEqual([1 * MiB, 5 * MiB]);
  for (const part of parts) {
    // Object storage gets the raw part and nothing of the service's credentials.
    expect(part.headers['x-token']).toBeUndefined();
    expect(part.headers['x-app-name']).toBeUndefined();
    expect(part.headers.cookie).toBeUndefined();
  }
  expect(sent(log, 'POST', '/api/files/uploads/init'), 'no chunked fallback').toEqual([]);
  expect(sent(log, 'POST', '/api/bookshelves/books/file').map(bodyOf)).toEqual([{ bookId: book.bookId, fileId: shelfBook!.sourceFileId }]);

  const local = await inPage(page, async (h) => (await h.entities('books')).map((e) => e.value));
  expect(local).toEqual([expect.objectContaining({ bookId: book.bookId, fileId: shelfBook!.sourceFileId, synced: true })]);
});

test('a feedback archive goes up in chunks and opens with the test zipKey', async () => {
  const { service } = suite;
  const password = 'throw-away-zip-key';
  const shellWriter = new ZipWriter(new Uint8ArrayWriter());
  await shellWriter.add('manifest.json', new TextReader(JSON.stringify({ schemaVersion: 1, build: { os: 'linux', osVersion: '6.1' } })));
  await shellWriter.add('logs/shell.jsonl', new TextReader('{"event":"app.started"}\n'));
  const shellArchive = await shellWriter.close();
  const page = await suite.openHarness(await suite.newContext(), {
    prepare_feedback_diagnostic_logs: { bytes: [...shellArchive] },
  });

  const result = (await inPage(page, (h, zipKey) => h.uploadFeedbackLogs({ zipKey }), btoa(password))) as { remoteFileId: string };

  const log = await service.requests();
  expect(sent(log, 'POST', '/api/files/uploads/direct'), 'only books try the direct upload').toEqual([]);
  expect(sent(log, 'POST', '/api/files/uploads/init').map(bodyOf)).toEqual([expect.objectContaining({ bizType: 'log', ext: 'zip' })]);
  expect(sent(log, 'PUT', /^\/api\/files\/uploads\/chunk\//)).toHaveLength(1);

  const stored = await service.syncObject(result.remoteFileId);
  const reader = new ZipReader(new Uint8ArrayReader(new Uint8Array(stored)), { password });
  const entries = await reader.getEntries();
  expect(entries.map((e) => e.filename)).toEqual(['pc-diagnostics.zip', expect.stringMatching(/^meta-\d{8}_\d{6}\.json$/)]);
  expect(entries.every((e) => e.encrypted)).toBe(true);
  const inner = new Uint8Array(await (await entries[0]!.getData!(new BlobWriter())).arrayBuffer());
  expect(Buffer.from(inner).equals(Buffer.from(shellArchive)), 'the shell archive should be inside unchanged').toBe(true);
  const meta = JSON.parse(await (await entries[1]!.getData!(new BlobWriter())).text());
  expect(meta).toMatchObject({ platform: 'desktop', system: { os: 'linux', version: '6.1' } });
  await reader.close();
});
