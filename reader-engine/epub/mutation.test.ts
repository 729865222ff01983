// @vitest-environment jsdom
// Damaged EPUBs open with every section loadable or fail with a clean Error.
import { afterAll, beforeAll, expect, test, vi } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { mutants } from '../../tools/fixtures/mutate.ts';
import { blobs, loaderOf } from './testing/helpers.ts';
import { EPUB } from './index.ts';

const FIXTURES = ['epub2.epub', 'epub3.epub', 'epub-hostile.epub', 'epub-fxl-rtl.epub'];
const PER_FIXTURE = 120;
const HANG_MS = 20_000;

// Counts, sizes and offsets of the zip headers: where damage hurts most.
function zipTargets(bytes: Uint8Array): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const out: number[] = [];
  for (let i = 0; i + 22 <= bytes.length; i++) {
    const sig = view.getUint32(i, true);
    if (sig === 0x04034b50) out.push(i + 18, i + 22, i + 26, i + 28);
    else if (sig === 0x02014b50) out.push(i + 20, i + 24, i + 28, i + 30, i + 42);
    else if (sig === 0x06054b50) out.push(i + 10, i + 12, i + 16);
  }
  return out;
}

async function exercise(bytes: Uint8Array): Promise<void> {
  const book = await new EPUB(await loaderOf(bytes)).init();
  try {
    for (const section of book.sections) {
      await section.load().catch(cleanOnly);
      await section.createDocument().catch(cleanOnly);
      section.unload();
    }
    if (book.sections[0]) book.resolveCFI(book.sections[0].cfi);
    await book.getCover().catch(cleanOnly);
  } finally {
    book.destroy();
  }
}

// A section may fail to load, but only with an error of its own making.
function cleanOnly(e: unknown) {
  if (!(e instanceof Error) || e instanceof TypeError || e instanceof RangeError) throw e;
}

let warn: ReturnType<typeof vi.spyOn>;
beforeAll(() => {
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterAll(() => warn.mockRestore());

test.each(FIXTURES)('damaged copies of %s', { timeout: 600_000 }, async (name) => {
  const source = await fixtureBytes(name);
  for (const mutant of mutants(source, { targets: zipTargets(source), count: PER_FIXTURE, seed: 7001 })) {
    blobs.reset();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const hang = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`hang`)), HANG_MS);
    });
    const outcome = await Promise.race([exercise(mutant.bytes).then(() => null, (e: unknown) => e), hang]).catch((e: unknown) => e);
    clearTimeout(timer);
    const label = `${name} seed ${mutant.seed} (${mutant.kind})`;
    if (outcome !== null) {
      expect(outcome, label).toBeInstanceOf(Error);
      expect((outcome as Error).constructor.name, `${label}: ${(outcome as Error).message}`).toBe('Error');
      expect((outcome as Error).message, label).not.toBe('hang');
    }
  }
});
