import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, describe, expect, it } from 'vitest';
import { fixtureBytes } from './fixtures/index.ts';

const probe = fileURLToPath(new URL('./book-probe.ts', import.meta.url));
const dir = mkdtempSync(join(tmpdir(), 'book-probe-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Each case starts a Node process whose TypeScript loader compiles the whole
// engine first: a minute on a busy machine.
const PROBE_TIMEOUT_MS = 180_000;

function run(name: string, bytes: Uint8Array, ...args: string[]) {
  const path = join(dir, name);
  writeFileSync(path, bytes);
  return spawnSync(process.execPath, ['--import', 'tsx', probe, path, ...args], { encoding: 'utf8', timeout: PROBE_TIMEOUT_MS });
}

describe('book-probe', { timeout: PROBE_TIMEOUT_MS }, () => {
  it('prints an FB2 book as JSON', async () => {
    const result = run('book.fb2', await fixtureBytes('book.fb2'));
    expect(result.status).toBe(0);
    const out = JSON.parse(result.stdout);
    expect(out.format).toBe('FB2');
    expect(out.metadata.title).toBe('The Lantern Keeper');
    expect(out.sections.map((s: { linear: string | null }) => s.linear)).toEqual([null, null, null, null, 'no']);
    expect(out.sections.every((s: { size: number }) => s.size > 0)).toBe(true);
    expect(out.toc[2]).toEqual({
      label: 'Chapter One',
      href: '2',
      subitems: [
        { label: 'The Harbour', href: '2#0' },
        { label: 'The Hill', href: '2#1' },
      ],
    });
    expect(out.landmarks).toEqual([]);
  });

  it('names the format the opener tells, whatever the file is called', async () => {
    const result = run('book.AZW3', await fixtureBytes('kf8.azw3'));
    expect(JSON.parse(result.stdout).format).toBe('AZW3');
  });

  it('converts a text book to EPUB first and keeps it with --epub-out', async () => {
    const out = join(dir, 'chapters.epub');
    const result = run('chapters.txt', await fixtureBytes('chapters.txt'), '--epub-out', out);
    expect(result.status).toBe(0);
    const shown = JSON.parse(result.stdout);
    expect(shown.format).toBe('EPUB');
    expect(shown.sections.length).toBeGreaterThan(1);
    const epub = readFileSync(out);
    expect(epub.subarray(0, 4).toString('latin1')).toBe('PK\x03\x04');
    expect(epub.subarray(30, 38).toString('latin1')).toBe('mimetype');
  });

  it('opens a PDF on the library build for Node', async () => {
    const result = run('text.pdf', await fixtureBytes('text.pdf'));
    expect(result.stdout).not.toMatch(/^error/);
    const out = JSON.parse(result.stdout);
    expect(out.format).toBe('PDF');
    expect(out.metadata.title).toBe('The Quiet Harbour (XMP)');
    expect(out.sections).toHaveLength(3);
    expect(out.toc.map((item: { label: string }) => item.label)).toEqual(['Chapter 1', 'Chapter 3']);
  });

  it.each([
    ['notes.bin', new TextEncoder().encode('not a book'), 'error: Unsupported book format\n'],
    ['empty.epub', new Uint8Array(), 'error: File is empty\n'],
    ['broken-no-root.fb2', null, 'error: Invalid FB2 document\n'],
  ])('fails %s with an error and status 1', async (name, bytes, message) => {
    const result = run(name, bytes ?? (await fixtureBytes(name)));
    expect(result.stdout).toBe(message);
    expect(result.status).toBe(1);
  });
});
