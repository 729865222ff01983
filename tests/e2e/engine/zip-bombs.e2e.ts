import { describe, expect, test } from 'vitest';
import { serveFixture } from './books.ts';
import { useEngineHarness } from './server.ts';

const TOO_LARGE = 'Archive entry too large: ';

describe('zip bombs in Chromium', () => {
  const { open } = useEngineHarness();

  test.each([
    ['bomb-chapter.epub', ['shown', TOO_LARGE + 'OEBPS/bomb.xhtml']],
    ['bomb-chapter-small-size.epub', ['shown', TOO_LARGE + 'OEBPS/bomb.xhtml']],
    ['bomb-200mib-chapter.epub', ['shown', TOO_LARGE + 'OEBPS/big.xhtml']],
    ['bomb-300mib-page.cbz', [TOO_LARGE + 'page1.png', 'shown']],
    ['bomb-overlapping.cbz', 'Invalid zip archive: overlapping entries'],
  ])('%s opens with its sections failing plainly, or fails plainly', { timeout: 60_000 }, async (name, outcome) => {
    const h = await open();
    const url = await serveFixture(h, name);
    const seen = await h.page.evaluate(
      async ([url, name]) => {
        const message = (e: unknown) => (e instanceof Error && e.constructor === Error ? e.message : `not a plain Error: ${String(e)}`);
        try {
          const book = await window.harness.books.openFile(url, name);
          const sections: string[] = [];
          for (const section of book.sections) sections.push(await Promise.resolve(section.load()).then(() => 'shown', message));
          return sections;
        } catch (error) {
          return message(error);
        }
      },
      [url, name] as const,
    );
    expect(seen).toEqual(outcome);
    expect(h.errors).toEqual([]);
  });
});
