// The shelf's own requests: the delete pre-check (a book whose id begins with
// "shared-" counts as shared).
import type { RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';

const preCheck: RouteHandler = ({ req, res, body }) => {
  let bookIds: unknown;
  try {
    bookIds = (JSON.parse(body) as { bookIds?: unknown }).bookIds;
  } catch {
    bookIds = undefined;
  }
  if (!Array.isArray(bookIds) || !bookIds.every((id) => typeof id === 'string')) {
    replyJson(req, res, 200, { code: 400, msg: 'invalid book ids' });
    return;
  }
  const shared = (bookIds as string[]).filter((id) => id.startsWith('shared-'));
  replyJson(req, res, 200, {
    code: 0,
    data: { canDeleteAll: shared.length === 0, cannotDeleteReasons: shared.length ? [{ reason: 'BOOK_SHARED', bookIds: shared }] : [] },
  });
};

export function registerShelfRoutes(routes: Map<string, RouteHandler>): void {
  routes.set('POST /api/bookshelves/books/pre-check', preCheck);
}
