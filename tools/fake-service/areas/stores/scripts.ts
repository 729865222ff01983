// What the fake's store streams send, picked by the text searched:
//   a description with "recommend" gets AI recommendations (one of them, "The
//   Time Machine", has an edition whose title adds a subtitle); "malformed"
//   gets an AI result that is not JSON; anything else becomes a keyword search.
//   A query with "slow" answers one store and then holds the stream open;
//   any other answers three of the stores asked, waits, then ends.
import type { StreamStep } from '../scripted-stream.ts';

export const STORES = [
  { id: 'open-library', name: 'Open Library' },
  { id: 'gutenberg', name: 'Gutenberg' },
  { id: 'store-three', name: 'Shelf Three' },
  { id: 'store-four', name: 'Shelf Four' },
  { id: 'store-five', name: 'Shelf Five' },
];

/** The files the service holds: one converts, one fails to. */
export const READY_FILE = 's3-ready';
export const FAILING_FILE = 's3-fail';

export const HOSTILE_DESCRIPTION =
  '<p onclick="window.__storeHandler = 1">Plain <b>bold</b> text<img src="x" onerror="window.__storeHandler = 2"></p><script>window.__storeHandler = 3</script><br><br>';

const step = (event: string, data: unknown, delayMs = 0): StreamStep => ({ event, data: typeof data === 'string' ? data : JSON.stringify(data), delayMs });

export function recommendationSteps(description: string): { steps: StreamStep[]; hold: boolean } {
  if (description.includes('malformed')) return { steps: [step('AI_QUERY_PROCESS', 'Thinking'), { event: 'AI_QUERY_RESULT', data: '{not json' }], hold: true };
  if (description.includes('recommend')) {
    return {
      hold: false,
      steps: [
        step('AI_QUERY_PROCESS', 'Reading your wish'),
        step('AI_QUERY_OVERALL', 'Stories of travel in time', 50),
        step('AI_QUERY_EXTRA', { suggestions: ['time travel classics'] }),
        step('AI_QUERY_RESULT', [
          { title: 'The Time Machine', author: 'H. G. Wells', recommendedWords: 'The first journey through time' },
          { title: 'Nowhere Found', author: 'Nobody Known', recommendedWords: 'Held by no store' },
        ]),
        step('END', ''),
      ],
    };
  }
  return { hold: false, steps: [step('AI_QUERY_PROCESS', 'Looking for it'), step('KEYWORD_QUERY', description, 50)] };
}

/** Covers: one on the test bundle's object storage, the others where the page must never ask. */
export const STORE_COVERS = {
  stored: 'https://oss.fake.test/t/book_cover/handlers.png',
  plain: 'http://oss.fake.test/t/book_cover/only-on-the-web.png',
  outside: 'https://tracker.invalid/never-converts.png',
};

function storeBooks(storeId: string, index: number): Record<string, unknown>[] {
  const store = STORES.find((s) => s.id === storeId) ?? { id: storeId, name: storeId };
  const base = { storeId: store.id, storeName: store.name, format: 'epub', fileSize: 245_760 };
  if (index === 0) {
    return [{ ...base, title: 'Handlers Everywhere', author: 'Ann Example', cover: STORE_COVERS.stored, s3Id: READY_FILE, description: HOSTILE_DESCRIPTION, publisher: 'Fake Press', year: '1999', language: 'en' }];
  }
  if (index === 1) return [{ ...base, title: 'Only On The Web', author: 'Bea Example', cover: STORE_COVERS.plain, detailUrl: 'https://store.fake.test/books/only-on-the-web' }];
  return [{ ...base, title: 'Never Converts', author: 'Cy Example', cover: STORE_COVERS.outside, s3Id: FAILING_FILE }];
}

export function searchSteps(query: string, stores: string[]): { steps: StreamStep[]; hold: boolean } {
  if (query.includes('slow')) return { steps: stores.slice(0, 1).map((id, i) => step('BOOK', storeBooks(id, i))), hold: true };
  const answering = stores.slice(0, 3);
  return {
    hold: false,
    steps: [...answering.map((id, i) => step('BOOK', storeBooks(id, i), 100)), step('END', '', 1500)],
  };
}

export function editionSteps(title: string, stores: string[]): StreamStep[] {
  const storeId = stores[0] ?? 'open-library';
  const steps: StreamStep[] = [];
  if (title.includes('Time Machine')) {
    steps.push(step('BOOK', { title: 'The Time Machine: An Invention', author: 'H. G. Wells', s3Id: READY_FILE, storeId, format: 'epub' }, 50));
    steps.push(step('BOOK', { title: 'Time Machines of Paper', author: 'Dee Other', s3Id: FAILING_FILE, storeId, format: 'pdf' }));
  }
  steps.push(step('END', '', 50));
  return steps;
}
