// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, test } from 'vitest';
import { StartPage } from './StartPage.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

test('the start page renders the product name', async () => {
  const container = document.createElement('div');
  const root = createRoot(container);
  await act(async () => root.render(<StartPage />));
  expect(container.querySelector('[data-testid="start-page"] h1')?.textContent).toBe('Folivox');
  await act(async () => root.unmount());
});
