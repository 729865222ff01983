// @vitest-environment jsdom
import { act, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { expect, test } from 'vitest';
import { lazyLoaded } from './lazyLoaded.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

test('a part whose code is loaded draws in the first commit; one still loading suspends, loads once and keeps its mount', async () => {
  let loads = 0;
  const make = () =>
    lazyLoaded(async () => {
      loads++;
      return { default: ({ text }: { text: string }) => <b>{text}</b> };
    });
  const container = document.createElement('div');
  const root = createRoot(container);
  // Inside an outer render so that a suspension would show in the same commit.
  const draw = (Part: ReturnType<typeof make>, text: string) =>
    root.render(
      <Suspense fallback={<i>loading</i>}>
        <Part text={text} />
      </Suspense>,
    );

  const loaded = make();
  await loaded.preload();
  act(() => draw(loaded, 'at once'));
  expect(container.innerHTML).toBe('<b>at once</b>');

  const later = make();
  act(() => draw(later, 'later'));
  expect(container.innerHTML).toContain('loading');
  await act(async () => {});
  expect(container.innerHTML).toBe('<b>later</b>');
  const shown = container.firstChild;
  act(() => draw(later, 'again'));
  expect(container.firstChild).toBe(shown);
  expect(container.innerHTML).toBe('<b>again</b>');
  expect(loads).toBe(2);
  act(() => root.unmount());
});
