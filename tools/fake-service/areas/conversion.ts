// The service's format conversions: a book's conversion status (nothing
// converted by default; tests script the stages with `times` rules), the
// start request and the free-capacity check.
import type { RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';

export function registerConversionRoutes(routes: Map<string, RouteHandler>): void {
  // The exact path wins over the pattern below.
  routes.set('GET /api/bookshelves/books/toepub/status', ({ req, res }) => replyJson(req, res, 200, { code: 0, data: { isFull: false } }));
  routes.set('GET /api/bookshelves/books/toepub/:bookId', ({ req, res }) => replyJson(req, res, 200, { code: 0, data: { epubStatus: 0 } }));
  routes.set('POST /api/bookshelves/books/toepub', ({ req, res }) => replyJson(req, res, 200, { code: 0 }));
}
