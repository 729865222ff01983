// The token gateway on the three token paths: the body and the HMAC-SHA1
// signature (keyed with the key's UTF-8 text) are checked before a token is
// issued. Faults (statuses, bodies, delays) come from scenario rules.
import { createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import type { RouteHandler } from '../../service.ts';
import { corsHeaders } from '../reply.ts';
import { FAKE_TTS_APP_ID, FAKE_TTS_APP_KEY, SIGNED_PATH, TOKEN_PATHS } from './identity.ts';
import type { SpeechState } from './state.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export function expectedSignature(appId: string, nonce: string, ts: number, key = FAKE_TTS_APP_KEY): string {
  return createHmac('sha1', Buffer.from(key, 'utf8')).update(`appId=${appId}&nonce=${nonce}&ts=${ts}`, 'utf8').digest('base64');
}

function sameText(a: string, b: string): boolean {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

/** The gateway's business code for a request body (10000 when it may have a token). */
export function checkTokenRequest(body: unknown): { code: number; msg: string } {
  const b = body as Record<string, unknown> | null;
  if (typeof b !== 'object' || b === null) return { code: 40000, msg: 'body is not a JSON object' };
  if (b.appId !== FAKE_TTS_APP_ID) return { code: 40101, msg: 'unknown appId' };
  if (typeof b.nonce !== 'string' || !UUID.test(b.nonce)) return { code: 40002, msg: 'nonce must be a version 4 UUID' };
  if (typeof b.ts !== 'number' || !Number.isInteger(b.ts)) return { code: 40003, msg: 'ts must be whole milliseconds' };
  if (b.path !== SIGNED_PATH) return { code: 40004, msg: 'unexpected path' };
  if (typeof b.signature !== 'string' || !sameText(b.signature, expectedSignature(b.appId, b.nonce, b.ts))) {
    return { code: 40103, msg: 'signature mismatch' };
  }
  return { code: 10000, msg: 'success' };
}

export function tokenRoutes(state: SpeechState): Array<[string, RouteHandler]> {
  const issue: RouteHandler = ({ req, res, body, url }) => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(body);
    } catch {
      parsed = undefined;
    }
    const verdict = checkTokenRequest(parsed);
    const reply: Record<string, unknown> = { code: verdict.code, msg: verdict.msg };
    if (verdict.code === 10000) {
      const token = randomBytes(18).toString('base64');
      state.issuedTokens.add(token);
      reply.data = token;
    }
    state.tokenRequests.push({ path: url.pathname, ok: verdict.code === 10000, code: verdict.code });
    res.writeHead(200, { 'content-type': 'application/json', ...(state.tokenCors ? corsHeaders(req) : {}) });
    res.end(JSON.stringify(reply));
  };
  return TOKEN_PATHS.map((path) => [`POST ${path}`, issue]);
}
