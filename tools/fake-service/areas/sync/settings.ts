// User configs, per-book customizations, reading progress, merged guest
// statistics and the service clock.
import type { RouteHandler } from '../../service.ts';
import { PROGRESS_BOOK_GONE, guarded, jsonBody, list, ok, record, refuse, text } from './envelope.ts';
import { touchBook } from './shelf.ts';
import { stamp, type SyncState } from './state.ts';

export function saveCustomization(state: SyncState, bookId: string, param: Record<string, unknown>): void {
  const key = text(param.key, 'key');
  const params = state.customizations.get(bookId) ?? new Map<string, Record<string, unknown>>();
  params.set(key, param);
  state.customizations.set(bookId, params);
}

export function registerSettingRoutes(routes: Map<string, RouteHandler>, state: SyncState): void {
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));

  route('POST /api/user/config/push', (ctx) => {
    const entries = list(jsonBody(ctx), 'body').map((e) => record(e, 'entry'));
    for (const entry of entries) state.configs.set(text(entry.key, 'key'), { ...entry, updatedAt: stamp(state) });
    ok(ctx, entries);
  });

  route('POST /api/user/config/pull', (ctx) => {
    const key = record(jsonBody(ctx), 'body').key;
    ok(ctx, [...state.configs.values()].filter((entry) => key === undefined || entry.key === key));
  });

  route('GET /api/bookshelves/books/customizations', (ctx) => {
    const bookId = text(ctx.url.searchParams.get('bookId'), 'bookId');
    ok(ctx, [...(state.customizations.get(bookId)?.values() ?? [])]);
  });

  route('POST /api/bookshelves/books/customizations', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const bookId = text(body.bookId, 'bookId');
    for (const param of list(body.params, 'params')) saveCustomization(state, bookId, record(param, 'param'));
    ok(ctx);
  });

  // A book that is gone from the shelf takes no progress.
  route('PUT /api/reading/v2/records', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const stored = state.books.get(text(body.bookId, 'bookId'));
    if (!stored || stored.book.status === 0) return refuse(ctx, PROGRESS_BOOK_GONE, 'book is not on the shelf');
    touchBook(state, stored, {
      ...(body.progress !== undefined ? { progress: Number(body.progress) } : {}),
      ...(body.lastReadAt !== undefined ? { lastReadAt: Number(body.lastReadAt) } : {}),
    });
    ok(ctx);
  });

  route('POST /stat/reading/mergeGuestDailyStat', (ctx) => {
    let merged: unknown;
    try {
      merged = JSON.parse(ctx.body);
    } catch {
      merged = ctx.body;
    }
    state.statistics.push(merged);
    ok(ctx);
  });

  route('GET /api/configs/timestamp', (ctx) => ok(ctx, { timestamp: Date.now() + state.knobs.clockOffsetMs }));
}
