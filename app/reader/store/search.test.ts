import { expect, test, vi } from 'vitest';
import type { SearchRecord, View } from '@/reader-engine/view';
import { useSearchStore } from './search.ts';

// A view whose search hands out one group per `step()`, and tells when it was ended.
function fakeView() {
  const runs: { term: string; ended: boolean; step: () => void }[] = [];
  const view = {
    clearSearch: vi.fn(),
    search({ query }: { query: string }): AsyncGenerator<SearchRecord> {
      const run = { term: query, ended: false, step: () => {} };
      runs.push(run);
      return (async function* () {
        try {
          for (let i = 0; i < 1000; i++) {
            await new Promise<void>((resolve) => (run.step = resolve));
            yield { progress: (i + 1) / 1000 };
            yield { label: `${query} ${i}`, subitems: [{ cfi: `epubcfi(/6/${2 * i + 2}!/4)`, excerpt: { pre: '', match: query, post: '' } }] };
          }
          yield 'done';
        } finally {
          run.ended = true;
        }
      })();
    },
  };
  return { view: view as unknown as View, runs };
}

const labels = () => useSearchStore.getState().results.map((r) => ('label' in r ? r.label : r.cfi));

test('results stream in while the search runs, and a new term ends the running search', async () => {
  const { view, runs } = fakeView();
  const first = useSearchStore.getState().search(view, 'whale', {});
  await vi.waitFor(() => expect(runs).toHaveLength(1));
  runs[0]!.step();
  await vi.waitFor(() => expect(labels()).toEqual(['whale 0']));
  expect(useSearchStore.getState().running).toBe(true);

  const second = useSearchStore.getState().search(view, 'ship', {});
  runs[0]!.step();
  await first;
  expect(runs[0]!.ended).toBe(true);
  await vi.waitFor(() => expect(runs).toHaveLength(2));
  runs[1]!.step();
  await vi.waitFor(() => expect(labels()).toEqual(['ship 0']));

  useSearchStore.getState().clear(view);
  runs[1]!.step();
  await second;
  expect(runs[1]!.ended).toBe(true);
  expect(useSearchStore.getState()).toMatchObject({ results: [], running: false, term: '' });
});
