// The paired upload page in Chromium against the fake service: pairing
// errors by reason, a 3.5 MiB book arriving byte-identical in four chunks,
// and a lost session (260002) clearing the pairing.
import { randomBytes } from 'node:crypto';
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { useAppSuite } from './support/app-suite.ts';

const MiB = 1024 * 1024;

async function pasteCode(page: Page, code: string): Promise<void> {
  await page.getByTestId('pairing-digit').first().waitFor();
  await page.evaluate((text) => {
    const box = document.querySelector<HTMLInputElement>('[data-testid="pairing-digit"]')!;
    box.focus();
    const data = new DataTransfer();
    data.setData('text', text);
    box.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, code);
}

describe('the paired upload page', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  test('pairing errors, a book in four chunks, and a lost session', async () => {
    const { page } = await suite.start('/import');
    await pasteCode(page, '12a456');
    expect(await page.getByTestId('pairing-digit').evaluateAll((boxes) => boxes.map((b) => (b as HTMLInputElement).value).join(''))).toBe('');

    await pasteCode(page, '111111');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-testid'))).not.toBe('pairing-digit');
    await page.getByTestId('pairing-connect').click();
    await page.getByText('Invalid code. Try again').waitFor();

    await pasteCode(page, '123456');
    await page.keyboard.press('Tab');
    await page.getByTestId('pairing-connect').click();
    await page.getByTestId('web-upload-connected').getByText('Connected · 10 min left').waitFor();

    const bytes = randomBytes(3.5 * MiB);
    const file = { name: 'paired.epub', mimeType: 'application/epub+zip', buffer: bytes };
    await page.getByTestId('web-upload-input').setInputFiles([file]);
    await page.getByTestId('web-upload-input').setInputFiles([file, { name: 'notes.exe', mimeType: 'application/octet-stream', buffer: Buffer.from('x') }]);
    await page.getByText('Unsupported format. Only:', { exact: false }).waitFor();
    await expect.poll(() => page.getByTestId('web-upload-entry').getAttribute('data-status'), { timeout: 30_000 }).toBe('success');
    expect(await page.getByTestId('web-upload-entry').count()).toBe(1);

    const transfers = JSON.parse((await suite.service.request('GET', '/__fake/web-import/transfers')).body).data as { committed: string; chunksStored: number; totalChunks: number }[];
    expect(transfers).toHaveLength(1);
    expect(transfers[0]).toMatchObject({ chunksStored: 4, totalChunks: 4 });
    expect((await suite.service.syncObject(transfers[0]!.committed)).equals(bytes)).toBe(true);
    const chunks = (await suite.service.requests()).filter((r) => r.method === 'PUT' && r.path.includes('/upload/chunk/'));
    expect(chunks.map((r) => r.path.split('/').pop())).toEqual(['0', '1', '2', '3']);

    await suite.service.request('POST', '/__fake/web-import/close-sessions');
    await page.getByTestId('web-upload-input').setInputFiles([{ name: 'second.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') }]);
    await page.getByText('Session invalid. Pair again').waitFor();
    await page.getByTestId('pairing-code').waitFor();
    expect(await page.getByTestId('pairing-digit').evaluateAll((boxes) => boxes.map((b) => (b as HTMLInputElement).value).join(''))).toBe('');
  });
});
