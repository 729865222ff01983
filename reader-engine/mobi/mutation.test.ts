// @vitest-environment jsdom
// Damaged copies of the MOBI fixtures: each opens with every section
// loadable, or fails with a plain Error carrying a message; none hangs.
import { expect, test, vi } from 'vitest';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { mutants } from '@/tools/fixtures/mutate.ts';
import { openBytes, recordOffsets } from './test-support.ts';

const FIELDS: Record<string, number[]> = {
  MOBI: [0, 4, 8, 10, 20, 28, 84, 88, 108, 112, 116, 128, 192, 196, 240, 244, 248, 252, 260],
  INDX: [4, 20, 24, 36, 52, 196, 200],
  FDST: [8, 12, 16],
  HUFF: [8, 12],
  CDIC: [8, 12, 16],
  FONT: [8, 12, 16, 20],
};

/** Offsets of the counts, lengths and offsets of every record the reader reads. */
function targets(bytes: Uint8Array): number[] {
  const text = (at: number) => new TextDecoder('latin1').decode(bytes.subarray(at, at + 4));
  const offsets = recordOffsets(bytes);
  const out = [76, ...offsets.map((_, i) => 78 + i * 8)];
  for (const start of offsets) {
    const magic = text(start + 16) === 'MOBI' ? 'MOBI' : text(start);
    for (const field of FIELDS[magic] ?? []) out.push(start + field);
    if (magic === 'MOBI') {
      const exth = start + 16 + new DataView(bytes.buffer, bytes.byteOffset).getUint32(start + 20);
      if (text(exth) === 'EXTH') out.push(exth + 4, exth + 8, exth + 12 + 4);
    }
  }
  return out.filter((at) => at < bytes.length);
}

const CLEAN = (error: unknown) =>
  error instanceof Error &&
  !['TypeError', 'RangeError', 'InternalError', 'ReferenceError'].includes(error.name) &&
  error.message.length > 0;

const HANG_GUARD_MS = 20_000;

async function exercise(bytes: Uint8Array): Promise<void> {
  const book = await openBytes(bytes);
  for (const section of book.sections) {
    await section.load();
    await section.createDocument!();
  }
  for (const item of book.toc ?? []) book.resolveHref?.(item.href);
  book.destroy?.();
}

test.each(['mobi6-uncompressed.mobi', 'mobi6-palmdoc.mobi', 'mobi6-huffcdic.mobi', 'kf8.azw3', 'combined.mobi'])(
  'damaged copies of %s fail cleanly or open whole',
  async (name) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const source = await fixtureBytes(name);
    const failures: string[] = [];
    for (const mutant of mutants(source, { targets: targets(source), count: 80, seed: 0x5eed })) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const guard = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new Error('hang')), HANG_GUARD_MS);
      });
      try {
        await Promise.race([exercise(mutant.bytes), guard]);
      } catch (error) {
        if (!CLEAN(error) || (error as Error).message === 'hang') {
          failures.push(`seed ${mutant.seed} (${mutant.kind}): ${(error as Error)?.name}: ${(error as Error)?.message}`);
        }
      } finally {
        clearTimeout(timer);
      }
    }
    vi.restoreAllMocks();
    expect(failures).toEqual([]);
  },
  300_000,
);
