import type { IncomingMessage, ServerResponse } from 'node:http';

import { corsHeaders } from '../cors.ts';

// The page calls these routes cross-origin; the fake answers CORS itself.
export { corsHeaders };

export function replyJson(req: IncomingMessage, res: ServerResponse, status: number, value: unknown): void {
  res.writeHead(status, { 'content-type': 'application/json', ...corsHeaders(req) });
  res.end(JSON.stringify(value));
}
