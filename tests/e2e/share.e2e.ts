// The share landing page in Chromium against the fake service: no code, no
// request; a share of deleted books; a single book added with
// `returnExisted` and opened in the reader; several books added to the shelf.
import { describe, expect, test } from 'vitest';
import { useAppSuite } from './support/app-suite.ts';

describe('the share landing page', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });
  const shareRequests = async () => (await suite.service.requests()).filter((r) => r.path.startsWith('/api/share/'));

  test('without a code nothing is asked; deleted books show the empty state', async () => {
    const { page } = await suite.start('/s/_');
    await page.getByTestId('share-deleted').getByText('Deleted').waitFor();
    expect(await shareRequests()).toEqual([]);
    await page.evaluate(() => {
      history.pushState(null, '', '/s/none');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await expect.poll(async () => (await shareRequests()).map((r) => r.path)).toEqual(['/api/share/detail']);
    await page.getByTestId('share-read-world').waitFor();
  });

  test('a single book is added with returnExisted and opens in the reader', async () => {
    const { page } = await suite.start('/s/one');
    await page.getByTestId('share-single').getByText('Shared Book 1').waitFor();
    expect(await page.getByTestId('share-single').textContent()).toContain('Unknown');
    expect(await page.evaluate(() => [document.title, document.querySelector('meta[name="description"]')?.getAttribute('content')])).toEqual(['Share one', 'Books shared as one']);
    await page.getByTestId('share-open-in-app').click();
    await expect.poll(() => page.evaluate(() => location.pathname + location.search)).toBe('/reader?ids=copy-shared-1&forceReload=true');
    const added = JSON.parse((await suite.service.request('GET', '/__fake/share/added')).body).data;
    expect(added).toEqual([{ shareId: 'one', bookIds: ['shared-1'], returnExisted: true }]);
  });

  test('several books: a selection, then the shelf', async () => {
    const { page } = await suite.start('/s/three');
    await page.getByTestId('share-list').waitFor();
    await page.getByTestId('share-book').nth(1).click();
    await page.getByTestId('share-add-to-library').click();
    await expect.poll(() => page.evaluate(() => location.pathname)).toBe('/library');
    const added = JSON.parse((await suite.service.request('GET', '/__fake/share/added')).body).data;
    expect(added).toEqual([{ shareId: 'three', bookIds: ['shared-1', 'shared-3'], returnExisted: true }]);
  });
});
