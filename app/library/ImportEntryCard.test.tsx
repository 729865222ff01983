// @vitest-environment jsdom
// The page hands a card its entry only when the set of shown entries changes:
// the card itself follows the entry's progress and status in the store.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, expect, test } from 'vitest';
import { i18nReady } from '@/core/i18n';
import { useImportStore, type ImportingBook } from '@/core/stores';
import { ImportEntryCard } from './ImportEntryCard.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  await i18nReady;
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  useImportStore.getState().removeImportingBook();
  document.body.innerHTML = '';
});

test('a card shows the live progress, title and failure of its entry, not the copy it was drawn with', () => {
  const entry: ImportingBook = {
    hash: 'h1',
    name: 'a.epub',
    size: 1,
    uid: 'u1',
    createdAt: 1,
    importStatus: 'not_started',
    importProgress: 0,
  } as ImportingBook;
  useImportStore.getState().setImportingBooks([entry]);
  act(() => root.render(<ImportEntryCard entry={entry} />));
  const card = () => container.querySelector<HTMLElement>('[data-testid="import-entry-card"]')!;
  expect(card().dataset.status).toBe('not_started');

  act(() => useImportStore.getState().updateImportingBook('h1', { importStatus: 'in_progress', importProgress: 50, title: 'A Title' }));
  expect(card().dataset.status).toBe('in_progress');
  expect(card().querySelector('[role="progressbar"]')?.getAttribute('aria-valuenow')).toBe('50');
  expect(card().textContent).toContain('A Title');

  act(() => useImportStore.getState().updateImportingBook('h1', { importStatus: 'failed' }));
  expect(card().querySelector('.import-entry-retry')?.textContent).toBe('Retry');
});
