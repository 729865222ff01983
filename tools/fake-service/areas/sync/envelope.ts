// The service's envelope for the sync routes: {code: 0, data} on success, a
// business code with a message otherwise, and 400 for a body that cannot be
// what the client sends.
import type { RouteContext, RouteHandler } from '../../service.ts';
import { replyJson } from '../reply.ts';

export const BOOK_NOT_FOUND = 210002;
export const PROGRESS_BOOK_GONE = 230005;
export const NOT_FOUND = 220404;
export const UPLOAD_INCOMPLETE = 240001;
export const UPLOAD_HASH_MISMATCH = 240002;

export function ok(ctx: RouteContext, data: unknown = {}): void {
  replyJson(ctx.req, ctx.res, 200, { code: 0, message: 'success', data });
}

export function refuse(ctx: RouteContext, code: number, message: string): void {
  replyJson(ctx.req, ctx.res, 200, { code, message, data: null });
}

export class BadRequest extends Error {}

/** The JSON body; throws BadRequest when it is not JSON. */
export function jsonBody(ctx: RouteContext): unknown {
  try {
    return JSON.parse(ctx.body);
  } catch {
    throw new BadRequest('body is not JSON');
  }
}

export function record(value: unknown, what: string): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) throw new BadRequest(`${what} must be an object`);
  return value as Record<string, unknown>;
}

export function list(value: unknown, what: string): unknown[] {
  if (!Array.isArray(value)) throw new BadRequest(`${what} must be a list`);
  return value;
}

export function text(value: unknown, what: string): string {
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (typeof value !== 'string' || value === '') throw new BadRequest(`${what} is required`);
  return value;
}

/** Answers a BadRequest as 400 in the envelope; anything else is the fake's own fault (500). */
export function guarded(handler: RouteHandler): RouteHandler {
  return async (ctx) => {
    try {
      await handler(ctx);
    } catch (error) {
      if (!(error instanceof BadRequest)) throw error;
      replyJson(ctx.req, ctx.res, 400, { code: 400, message: error.message, data: null });
    }
  };
}
