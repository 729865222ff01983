// Audio error reports: the list of error types and the reports received,
// which tests read from GET /__fake/corrections.
import { onReset, type RouteHandler } from '../../service.ts';
import { BadRequest, guarded, jsonBody, ok, record, text } from '../sync/envelope.ts';

export const CORRECTION_TYPES = [
  { code: 'pronunciation', name: '读音错误' },
  { code: 'pause', name: '停顿不当' },
  { code: 'skipped', name: '漏读' },
  { code: 'other', name: '其他' },
];

export function registerCorrectionRoutes(routes: Map<string, RouteHandler>): void {
  const received: Record<string, unknown>[] = [];
  onReset(routes, () => void (received.length = 0));
  routes.set('GET /api/reading/corrections/errors', guarded((ctx) => ok(ctx, CORRECTION_TYPES)));
  routes.set(
    'POST /api/reading/corrections',
    guarded((ctx) => {
      const body = record(jsonBody(ctx), 'body');
      text(body.bookId, 'bookId');
      text(body.error, 'error');
      if (typeof body.text !== 'string' || typeof body.relevantText !== 'string') throw new BadRequest('text and relevantText are required');
      if (body.errorDetail !== undefined && (typeof body.errorDetail !== 'string' || body.errorDetail.length > 100)) throw new BadRequest('errorDetail is at most 100 characters');
      received.push(body);
      ok(ctx, {});
    }),
  );
  routes.set('GET /__fake/corrections', (ctx) => ok(ctx, received));
}
