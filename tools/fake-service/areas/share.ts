// Sharing: the content check (a title holding "Restricted" may not be
// shared), share links, their details and adding shared books to a shelf.
// Fixed shares: "none" (all books deleted), "one" and "three"; one book each
// with its cover on the test bundle's object storage ("stored"), on an
// outside host ("outside") and as plain http ("plain").
import { onReset, type RouteHandler } from '../service.ts';
import { FAKE_OBJECT_STORAGE } from './object-images.ts';
import { guarded, jsonBody, list, ok, record } from './sync/envelope.ts';

export const FAKE_SHARE_ORIGIN = 'https://share.fake.test';

interface SharedBook {
  bookId: string;
  title: string;
  author: string;
  coverUrl: string;
}

const book = (n: number): SharedBook => ({ bookId: `shared-${n}`, title: `Shared Book ${n}`, author: n === 1 ? '' : `Author ${n}`, coverUrl: '' });
const covered = (coverUrl: string): SharedBook[] => [{ ...book(1), coverUrl }];
const FIXED: Record<string, SharedBook[]> = {
  none: [],
  one: [book(1)],
  three: [book(1), book(2), book(3)],
  stored: covered(`${FAKE_OBJECT_STORAGE}/t/book_cover/shared-1.png`),
  outside: covered('https://tracker.invalid/shared-1.png?reader=1'),
  plain: covered('http://oss.fake.test/t/book_cover/shared-1.png'),
};

export function registerShareRoutes(routes: Map<string, RouteHandler>): void {
  const created = new Map<string, string[]>();
  const added: { shareId: string; bookIds: string[]; returnExisted: unknown }[] = [];
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  onReset(routes, () => {
    created.clear();
    added.length = 0;
  });

  route('POST /api/sensitive/check', (ctx) => {
    const items = list(jsonBody(ctx), 'body').map((item) => record(item, 'item'));
    ok(ctx, items.map((item) => ({ bookId: item.bookId, complianceStatus: String(item.title ?? '').includes('Restricted') })));
  });
  route('POST /api/share/create', (ctx) => {
    const bookIds = list(record(jsonBody(ctx), 'body').bookIds, 'bookIds').map(String);
    const code = `c${created.size + 1}`;
    created.set(code, bookIds);
    ok(ctx, { info: { title: `${bookIds.length} books` }, url: `${FAKE_SHARE_ORIGIN}/s/${code}` });
  });
  route('GET /api/share/detail', (ctx) => {
    const shareId = ctx.url.searchParams.get('shareId') ?? '';
    const books = FIXED[shareId] ?? (created.get(shareId) ?? []).map((bookId) => ({ bookId, title: bookId, author: '', coverUrl: '' }));
    ok(ctx, { shareId, title: `Share ${shareId}`, descrption: `Books shared as ${shareId}`, books });
  });
  route('POST /api/share/addToShelf', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const bookIds = list(body.bookIds, 'bookIds').map(String);
    added.push({ shareId: String(body.shareId), bookIds, returnExisted: body.returnExisted });
    ok(ctx, bookIds.map((bookId) => ({ bookId: `copy-${bookId}`, title: bookId })));
  });
  routes.set('GET /__fake/share/created', (ctx) => ok(ctx, Object.fromEntries(created)));
  routes.set('GET /__fake/share/added', (ctx) => ok(ctx, added));
}
