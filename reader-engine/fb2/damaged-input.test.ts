// @vitest-environment jsdom
// Damaged copies of the FB2, FBZ and CBZ fixtures: each opens with every
// section loadable, or fails with a plain Error that says what is wrong.
import { describe, expect, it } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { mutants } from '@/tools/fixtures/mutate.ts';
import type { Book } from '../model/index.ts';
import { makeComicBook } from '../comic-book/index.ts';
import { countBlobURLs, testZipLoader } from '../comic-book/test-support.ts';
import { makeFB2 } from './index.ts';

const HANG_GUARD_MS = 10_000;

// Where counts, lengths and offsets of a zip sit (first local header, end record).
function zipTargets(bytes: Uint8Array): number[] {
  const end = bytes.length - 22;
  return [18, 22, 26, 28, end + 8, end + 10, end + 12, end + 16];
}

function xmlTargets(bytes: Uint8Array): number[] {
  const text = new TextDecoder('latin1').decode(bytes);
  return ['encoding=', '<body', '<section', 'href="#', '<binary', '</FictionBook'].flatMap((needle) => {
    const at = text.indexOf(needle);
    return at < 0 ? [] : [at, at + needle.length];
  });
}

type Kind = 'fb2' | 'fbz' | 'cbz';

async function open(kind: Kind, bytes: Uint8Array): Promise<Book | null> {
  if (kind === 'fb2') return makeFB2(new Blob([bytes as BlobPart]));
  let loader;
  try {
    loader = testZipLoader(bytes);
  } catch {
    return null; // The archive itself is unreadable: the zip loader's concern, not the reader's.
  }
  if (kind === 'cbz') return makeComicBook(loader, Object.assign(new Blob([bytes as BlobPart]), { name: 'x.cbz' }));
  const entry = loader.entries.find((e) => e.filename.endsWith('.fb2')) ?? loader.entries[0];
  const blob = entry && (await loader.loadBlob(entry.filename));
  return blob ? makeFB2(blob) : null;
}

async function exercise(kind: Kind, bytes: Uint8Array): Promise<void> {
  const book = await open(kind, bytes);
  if (!book) return;
  for (const section of book.sections) {
    await section.load();
    await section.createDocument?.();
    section.unload?.();
  }
  await book.getCover?.();
  book.destroy?.();
}

// Faults of the reader itself surface as these; a reader's own failure is a plain Error.
const CRASHES = [TypeError, RangeError, ReferenceError, SyntaxError];

function cleanFailure(error: unknown): boolean {
  return error instanceof Error && !CRASHES.some((type) => error instanceof type) && error.message !== '' && !/call stack/i.test(error.message);
}

const cases: [string, Kind, (b: Uint8Array) => number[]][] = [
  ['book.fb2', 'fb2', xmlTargets],
  ['cp1251.fb2', 'fb2', xmlTargets],
  ['hostile.fb2', 'fb2', xmlTargets],
  ['book.fbz', 'fbz', zipTargets],
  ['no-fb2-entry.fbz', 'fbz', zipTargets],
  ['comic.cbz', 'cbz', zipTargets],
  ['hostile-svg.cbz', 'cbz', zipTargets],
];

describe('damaged input', () => {
  it.each(cases)('%s: every mutant opens or fails cleanly', async (name, kind, targetsOf) => {
    const urls = countBlobURLs();
    const source = await fixtureBytes(name);
    const failures: string[] = [];
    try {
      for (const mutant of mutants(source, { targets: targetsOf(source), count: 60, seed: 7 })) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const hang = new Promise<never>((_, reject) => {
          timer = setTimeout(() => reject(new Error('hang')), HANG_GUARD_MS);
        });
        try {
          await Promise.race([exercise(kind, mutant.bytes), hang]);
        } catch (error) {
          const message = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
          if (message === 'Error: hang' || !cleanFailure(error)) failures.push(`${name} seed ${mutant.seed} (${mutant.kind}): ${message}`);
        } finally {
          clearTimeout(timer);
        }
      }
    } finally {
      urls.restore();
    }
    expect(failures).toEqual([]);
  }, 120_000);
});
