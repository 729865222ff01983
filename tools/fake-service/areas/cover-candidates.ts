// Cover suggestions for a shelf book:
//   POST /api/bookshelves/books/cover/recommendations/query {bookId, ...}
//     The first query of a book answers "GENERATING" with the default cover
//     only; later ones "SUCCESS" with two candidates (the second repeats the
//     first's address, as the service may). Candidate images are served by
//     the object-image routes of this fake.
//   POST /__fake/cover-candidates {bookId, status?, candidates?} scripts a
//     book's answer instead; GET answers how often each book was queried.
import { onReset, type RouteHandler } from '../service.ts';
import { FAKE_OBJECT_STORAGE } from './object-images.ts';
import { replyJson } from './reply.ts';

interface Script {
  status?: string;
  candidates?: { candidateId: string; coverUrl?: string; thumbnailUrl?: string }[];
}


function parse(body: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(body) as unknown;
    return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function registerCoverCandidateRoutes(routes: Map<string, RouteHandler>): void {
  const queries = new Map<string, number>();
  const scripts = new Map<string, Script>();
  onReset(routes, () => {
    queries.clear();
    scripts.clear();
  });

  routes.set('POST /api/bookshelves/books/cover/recommendations/query', (ctx) => {
    const body = parse(ctx.body);
    const bookId = body?.bookId;
    if (typeof bookId !== 'string' || !bookId) return replyJson(ctx.req, ctx.res, 200, { code: 400, msg: 'bookId required' });
    const count = (queries.get(bookId) ?? 0) + 1;
    queries.set(bookId, count);
    const base = `${FAKE_OBJECT_STORAGE}/t/book_cover`;
    const id = encodeURIComponent(bookId);
    const script = scripts.get(bookId);
    const generated = [
      { candidateId: `${bookId}-c1`, thumbnailUrl: `${base}/cand-${id}-1.png`, coverUrl: `${base}/cand-${id}-1-full.png` },
      { candidateId: `${bookId}-c2`, coverUrl: `${base}/cand-${id}-1.png` },
      { candidateId: `${bookId}-c3`, coverUrl: `${base}/cand-${id}-3.png` },
    ];
    const status = script?.status ?? (count === 1 ? 'GENERATING' : 'SUCCESS');
    replyJson(ctx.req, ctx.res, 200, {
      code: 0,
      data: {
        status,
        defaultCover: { coverUrl: `${base}/default-${id}.png` },
        currentCover: { source: 'DEFAULT', coverUrl: `${base}/default-${id}.png` },
        candidateList: script?.candidates ?? (status === 'GENERATING' ? [] : generated),
      },
    });
  });

  routes.set('POST /__fake/cover-candidates', (ctx) => {
    const body = parse(ctx.body);
    if (!body || typeof body.bookId !== 'string') return replyJson(ctx.req, ctx.res, 400, { error: 'bookId required' });
    scripts.set(body.bookId, { status: body.status as string | undefined, candidates: body.candidates as Script['candidates'] });
    replyJson(ctx.req, ctx.res, 200, { ok: true });
  });
  routes.set('GET /__fake/cover-candidates', (ctx) => replyJson(ctx.req, ctx.res, 200, Object.fromEntries(queries)));
}
