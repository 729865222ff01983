// The book stores: the list and the reader's choice, tips, covers, the three
// event streams, and adding a store's file to the shelf of the sync model,
// where the new book converts (status 1) or fails (status 4) a moment later.
import { onReset, type RouteContext, type RouteHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';
import { writeScriptedStream, type StreamStep } from '../scripted-stream.ts';
import { guarded, jsonBody, list, ok, record, BadRequest } from '../sync/envelope.ts';
import { saveBook, touchBook } from '../sync/shelf.ts';
import type { SyncState } from '../sync/state.ts';
import { editionSteps, FAILING_FILE, recommendationSteps, searchSteps, STORES } from './scripts.ts';

export const CONVERSION_MS = 800;

const TIPS = [
  { group: 'classics', tips: ['A classic about time travel', 'A Victorian mystery'] },
  { group: 'modern', tips: ['A novel set in Tokyo', 'Science fiction with robots'] },
  { group: 'learning', tips: ['A gentle introduction to astronomy'] },
];

export function registerStoreRoutes(routes: Map<string, RouteHandler>, sync: { state: SyncState }): void {
  let choice = { stores: STORES.map((s) => s.id), size: 10 };
  let added = 0;
  const timers = new Set<ReturnType<typeof setTimeout>>();
  onReset(routes, () => {
    choice = { stores: STORES.map((s) => s.id), size: 10 };
    added = 0;
    for (const timer of timers) clearTimeout(timer);
    timers.clear();
  });
  // Store streams still open, for tests that check what the page closed.
  const open = new Set<string>();
  const streamed = (ctx: RouteContext, steps: StreamStep[], hold: boolean) => {
    const name = `${ctx.url.pathname}${ctx.url.search}`;
    open.add(name);
    return writeScriptedStream(ctx.req, ctx.res, steps, hold ? 'hold' : 'end').finally(() => open.delete(name));
  };
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  const storesOf = (url: URL) => (url.searchParams.get('stores') ?? '').split(',').filter(Boolean);

  route('GET /api/stores', (ctx) => ok(ctx, { stores: STORES, userStores: STORES.filter((s) => choice.stores.includes(s.id)), size: choice.size }));
  route('POST /api/stores', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const stores = list(body.stores, 'stores').map(String);
    const size = Number(body.size);
    if (!Number.isInteger(size) || size < 1 || size > 100) throw new BadRequest('size must be 1..100');
    choice = { stores, size };
    ok(ctx);
  });
  route('GET /api/stores/books/aisearch/tips', (ctx) => ok(ctx, TIPS));
  route('GET /api/stores/books/coversearch', (ctx) => {
    const title = ctx.url.searchParams.get('title') ?? '';
    // On the object storage, as the service's covers are.
    ok(ctx, title.includes('Nowhere') ? '' : `https://oss.fake.test/t/book_cover/store-${encodeURIComponent(title)}.png`);
  });

  routes.set('GET /api/stores/books/recommendations', (ctx) => {
    const { steps, hold } = recommendationSteps(ctx.url.searchParams.get('description') ?? '');
    return streamed(ctx, steps, hold);
  });
  routes.set('GET /api/stores/books', (ctx) => {
    const { steps, hold } = searchSteps(ctx.url.searchParams.get('query') ?? '', storesOf(ctx.url));
    return streamed(ctx, steps, hold);
  });
  routes.set('GET /api/stores/books/advancedsearch', (ctx) => streamed(ctx, editionSteps(ctx.url.searchParams.get('title') ?? '', storesOf(ctx.url)), false));
  routes.set('GET /__fake/stores/streams', ({ req, res }) => replyJson(req, res, 200, { open: [...open] }));

  route('POST /api/bookshelves/books', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    if (body.source !== 3) throw new BadRequest('source must be 3');
    const files = list(body.s3Id, 's3Id').map(String);
    const books = files.map((file) => {
      added += 1;
      const stored = saveBook(sync.state, { bookId: `store-book-${added}`, title: `Store book ${added}`, sourceFileType: 'epub', status: 2 });
      const timer = setTimeout(() => {
        timers.delete(timer);
        touchBook(sync.state, stored, { status: file === FAILING_FILE ? 4 : 1 });
      }, CONVERSION_MS);
      timers.add(timer);
      return { bookId: stored.book.bookId };
    });
    ok(ctx, books);
  });
}

