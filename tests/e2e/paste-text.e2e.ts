// Pasted text in Chromium: Markdown pasted into the add menu's text dialog
// becomes a clean text book on the shelf that opens in the reader (fence
// lines go, what they hold stays).
import { describe, expect, test } from 'vitest';
import { useAppSuite } from './support/app-suite.ts';
import { readerShown, shelfReady } from './support/reader-session.ts';

const MARKDOWN = [
  '# The Lantern Keeper',
  '',
  '> A **quiet** tale of the _harbour_ light.',
  '',
  '- first [chart](https://example.invalid/chart) of the coast',
  '- second `beacon` kept lit',
  '',
  '```',
  'a line inside the fence',
  '```',
  '',
  '| Night | Ships |',
  '| --- | --- |',
  '| one | three |',
  '',
  '<span onclick="alert(1)">Her</span> watch ended at dawn. ~~Never~~ again.',
].join('\n');

const CLEAN = [
  'The Lantern Keeper',
  '',
  'A quiet tale of the harbour light.',
  '',
  'first chart of the coast',
  'second beacon kept lit',
  '',
  'a line inside the fence',
  '',
  'Night Ships',
  'one three',
  '',
  'Her watch ended at dawn. Never again.',
];

describe('pasted text', () => {
  const suite = useAppSuite();

  test('pasted Markdown becomes a clean book that opens', async () => {
    const app = await suite.start('/library');
    await shelfReady(app);
    await app.page.getByTestId('library-add').click();
    await app.page.getByRole('menuitem', { name: 'Text' }).click();
    const area = app.page.getByTestId('paste-text-area');
    await area.waitFor();
    await area.evaluate((element, text) => {
      const data = new DataTransfer();
      data.setData('text/plain', text);
      element.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, MARKDOWN);
    await expect.poll(() => area.inputValue()).toBe(CLEAN.join('\n'));

    await app.page.getByTestId('paste-text-save').click();
    await app.page.getByTestId('route-reader').waitFor({ timeout: 20_000 });
    await readerShown(app);
    const shown = await app.page.evaluate(() => {
      const view = document.querySelector('vox-view') as unknown as { renderer?: { getContents(): { doc: Document }[] } };
      return (view.renderer?.getContents() ?? []).map((c) => c.doc.body.textContent ?? '').join('\n');
    });
    expect(shown).toContain('Her watch ended at dawn. Never again.');
    for (const mark of ['**', '```', '# ', '| ---', 'onclick', '](https']) expect(shown).not.toContain(mark);
    expect(app.errors).toEqual([]);
  });
});
