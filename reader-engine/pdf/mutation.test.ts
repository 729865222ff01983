import { beforeAll, describe, expect, it, vi } from 'vitest';
import { fixtureBytes } from '../../tools/fixtures/index.ts';
import { mutants } from '../../tools/fixtures/mutate.ts';
import { nodePdfjs, toBlob } from '../../tools/fixtures/pdf/node-setup.ts';
import { makePDF } from './index.ts';

const setup = await nodePdfjs();
const HANG_MS = 5_000;

/** Opens the book and reads what opening promises: metadata, outline, page hrefs. */
async function exercise(bytes: Uint8Array): Promise<void> {
  const book = await makePDF(toBlob(bytes), { setup, onPassword: () => null });
  try {
    for (const item of book.toc) await book.splitTOCHref(item.href);
  } finally {
    book.destroy();
  }
}

describe('damaged PDF files', () => {
  beforeAll(() => void vi.spyOn(console, 'warn').mockImplementation(() => {}));

  it.each(['text.pdf', 'cjk.pdf', 'password.pdf'])('%s opens or fails with an error, never hangs', async (name) => {
    const source = await fixtureBytes(name);
    for (const mutant of mutants(source, { count: 60, seed: 20_108 })) {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const hang = new Promise<'hang'>((resolve) => (timer = setTimeout(() => resolve('hang'), HANG_MS)));
      const outcome = await Promise.race([exercise(mutant.bytes).then(() => 'ok', (e: unknown) => e), hang]);
      clearTimeout(timer);
      const where = `${name} mutant seed ${mutant.seed} (${mutant.kind})`;
      expect(outcome, `${where} hung`).not.toBe('hang');
      if (outcome !== 'ok') expect(outcome, `${where} failed with a non-error`).toBeInstanceOf(Error);
    }
  }, 120_000);
});
