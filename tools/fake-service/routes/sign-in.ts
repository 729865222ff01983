// The sign-in service: guest login and renewal, the desktop authorization
// request and its code exchange, account renewal and logout. Tokens are
// random and kept in memory for the life of the process; a used refresh
// token stops working. The scenario's `signIn` member sets token lifetimes
// and refusals; GET /__fake/tokens lists everything issued, so tests can
// check that none of it reached a log.
import { createHash, createHmac, randomBytes, timingSafeEqual } from 'node:crypto';
import type { ServerResponse } from 'node:http';
import type { RouteContext, RouteHandler } from '../service.ts';

/** Throw-away signing key of this run: 64 lower-case hex digits. */
export const guestSigningKey = randomBytes(32).toString('hex');

export type SignInOperation = 'loginGuest' | 'refreshGuest' | 'createAuthorization' | 'exchange' | 'refreshUser' | 'logout';

/**
 * session: 401 with code 200001; sessionText: the same code as text;
 * guestSession: 401 with 200009; pkce: 400 with PC_PKCE_VERIFY_FAILED;
 * unavailable: 503 with an HTML page; busy: 429.
 */
export type Refusal = 'session' | 'sessionText' | 'guestSession' | 'pkce' | 'unavailable' | 'busy';

export interface SignInScenario {
  guestTokenMs?: number;
  guestRefreshTokenMs?: number;
  userTokenMs?: number;
  refreshTokenMs?: number;
  authorizationMs?: number;
  /** Answered by the exchange instead of the status the guest token implies. */
  guestMigrationStatus?: string;
  /** The exchange's nickname instead of "Reader"; null leaves it out. */
  nickname?: string | null;
  /** What the authorization page sends back in place of a good code. */
  callback?: CallbackOutcome;
  refuse?: Partial<Record<SignInOperation, Refusal>>;
}

/** accessDenied: error=access_denied; noCode: the state alone; longCode: a code of 4,097 bytes. */
export type CallbackOutcome = 'accessDenied' | 'noCode' | 'longCode';

export type TokenKind = 'guestToken' | 'guestRefreshToken' | 'userToken' | 'refreshToken' | 'authorizationCode';

export interface IssuedToken {
  kind: TokenKind;
  value: string;
  expiresAt: number;
  used: boolean;
  userId?: string;
  requestId?: string;
  state?: string;
  codeChallenge?: string;
  redirectUri?: string;
}

const DAY = 24 * 60 * 60 * 1000;
const issued = new Map<string, IssuedToken>();
const requests = new Map<string, IssuedToken>();

function settings(ctx: RouteContext): SignInScenario {
  const value = (ctx.scenario as { signIn?: unknown }).signIn;
  return typeof value === 'object' && value !== null ? (value as SignInScenario) : {};
}

function issue(kind: TokenKind, lifetimeMs: number, extra: Partial<IssuedToken> = {}): IssuedToken {
  const token: IssuedToken = { kind, value: randomBytes(24).toString('base64url'), expiresAt: Date.now() + lifetimeMs, used: false, ...extra };
  issued.set(token.value, token);
  return token;
}

/** The live token of `kind` named by `value`, or none. */
function live(kind: TokenKind, value: string | undefined): IssuedToken | undefined {
  const token = value === undefined ? undefined : issued.get(value);
  return token && token.kind === kind && !token.used && token.expiresAt > Date.now() ? token : undefined;
}

function json(res: ServerResponse, status: number, value: unknown) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

function refuse(res: ServerResponse, refusal: Refusal): void {
  switch (refusal) {
    case 'session':
      return json(res, 401, { code: 200001, message: 'session expired' });
    case 'sessionText':
      return json(res, 401, { code: '200001', message: 'session expired' });
    case 'guestSession':
      return json(res, 401, { code: 200009, message: 'guest session expired' });
    case 'pkce':
      return json(res, 400, { code: 'PC_PKCE_VERIFY_FAILED', message: 'proof rejected' });
    case 'unavailable':
      res.writeHead(503, { 'content-type': 'text/html' });
      res.end('<html><body><h1>503 Service Temporarily Unavailable</h1></body></html>');
      return;
    case 'busy':
      return json(res, 429, { code: 429, message: 'too many requests' });
  }
}

function header(ctx: RouteContext, name: string): string | undefined {
  const value = ctx.req.headers[name];
  return Array.isArray(value) ? value[0] : value;
}

function parseJson(body: string): Record<string, unknown> | undefined {
  try {
    const value: unknown = JSON.parse(body);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
  } catch {
    return undefined;
  }
}

function sameText(a: string, b: string): boolean {
  const left = Buffer.from(a);
  const right = Buffer.from(b);
  return left.length === right.length && timingSafeEqual(left, right);
}

/** Lower-case hex HMAC-SHA-256 under the run's key of user agent, device id, timestamp and nonce. */
export function guestSign(userAgent: string, deviceId: string, timestamp: string, nonceStr: string): string {
  return createHmac('sha256', Buffer.from(guestSigningKey, 'ascii')).update(userAgent + deviceId + timestamp + nonceStr).digest('hex');
}

// The scenario's refusal for the operation, if any, comes before the route.
function guarded(operation: SignInOperation, route: RouteHandler): RouteHandler {
  return (ctx) => {
    const refusal = settings(ctx).refuse?.[operation];
    if (!refusal) return route(ctx);
    refuse(ctx.res, refusal);
  };
}

function guestTokens(ctx: RouteContext) {
  const s = settings(ctx);
  const guestToken = issue('guestToken', s.guestTokenMs ?? DAY);
  const refresh = issue('guestRefreshToken', s.guestRefreshTokenMs ?? 30 * DAY);
  return {
    guestToken: guestToken.value,
    guestRefreshToken: refresh.value,
    guestTokenExpire: guestToken.expiresAt,
    guestRefreshTokenExpire: refresh.expiresAt,
  };
}

function userTokens(ctx: RouteContext, userId: string) {
  const s = settings(ctx);
  const userToken = issue('userToken', s.userTokenMs ?? DAY, { userId });
  const refresh = issue('refreshToken', s.refreshTokenMs ?? 30 * DAY, { userId });
  return { userToken: userToken.value, refreshToken: refresh.value, userTokenExpire: userToken.expiresAt, refreshTokenExpire: refresh.expiresAt };
}

const loginGuest: RouteHandler = (ctx) => {
  const form = new URLSearchParams(ctx.body);
  const timestamp = form.get('timestamp') ?? '';
  const nonceStr = form.get('nonceStr') ?? '';
  const expected = guestSign(header(ctx, 'x-user-agent') ?? '', header(ctx, 'x-device-id') ?? '', timestamp, nonceStr);
  if (!timestamp || !nonceStr || !sameText(form.get('sign') ?? '', expected)) {
    return json(ctx.res, 401, { code: 200003, message: 'bad signature' });
  }
  json(ctx.res, 200, { code: 0, data: guestTokens(ctx) });
};

const refreshGuest: RouteHandler = (ctx) => {
  const token = live('guestRefreshToken', header(ctx, 'x-g-refresh-token'));
  if (!token) return json(ctx.res, 401, { code: 200009, message: 'guest session expired' });
  token.used = true;
  json(ctx.res, 200, { code: 0, data: guestTokens(ctx) });
};

const createAuthorization: RouteHandler = (ctx) => {
  const body = parseJson(ctx.body);
  const text = (name: string) => (typeof body?.[name] === 'string' ? (body[name] as string) : '');
  if (!body || !text('clientId') || !text('redirectUri') || !text('state') || !text('codeChallenge') || text('codeChallengeMethod') !== 'S256') {
    return json(ctx.res, 400, { code: 100001, message: 'bad request' });
  }
  const requestId = randomBytes(12).toString('hex');
  const code = issue('authorizationCode', settings(ctx).authorizationMs ?? 10 * 60 * 1000, {
    requestId,
    state: text('state'),
    codeChallenge: text('codeChallenge'),
    redirectUri: text('redirectUri'),
  });
  requests.set(requestId, code);
  const host = ctx.req.headers.host ?? '127.0.0.1';
  json(ctx.res, 200, {
    code: 0,
    data: { requestId, authorizationUrl: `https://${host}/pc-auth/authorize?requestId=${requestId}`, expiresAt: code.expiresAt },
  });
};

// The user's sign-in page: signs in at once and sends the browser on to the
// redirect URI with the code and the request's state, or with what the
// scenario's `callback` puts there instead.
const authorize: RouteHandler = (ctx) => {
  const code = requests.get(ctx.url.searchParams.get('requestId') ?? '');
  if (!code || !code.redirectUri) return json(ctx.res, 404, { code: 100004, message: 'no such request' });
  const target = new URL(code.redirectUri);
  const outcome = settings(ctx).callback;
  if (outcome === 'accessDenied') target.searchParams.set('error', 'access_denied');
  else if (outcome === 'longCode') target.searchParams.set('code', 'c'.repeat(4097));
  else if (outcome !== 'noCode') target.searchParams.set('code', code.value);
  target.searchParams.set('state', code.state ?? '');
  // The body names the link too, for clients that follow no redirect.
  ctx.res.writeHead(302, { location: target.toString(), 'content-type': 'text/plain' });
  ctx.res.end(target.toString());
};

const exchange: RouteHandler = (ctx) => {
  const body = parseJson(ctx.body);
  const code = live('authorizationCode', typeof body?.authorizationCode === 'string' ? body.authorizationCode : undefined);
  if (!body || body.grantType !== 'authorization_code' || !code || body.redirectUri !== code.redirectUri) {
    return json(ctx.res, 400, { code: 'AUTH_CODE_INVALID', message: 'code rejected' });
  }
  const verifier = typeof body.codeVerifier === 'string' ? body.codeVerifier : '';
  if (createHash('sha256').update(verifier).digest('base64url') !== code.codeChallenge) {
    return json(ctx.res, 400, { code: 'PC_PKCE_VERIFY_FAILED', message: 'proof rejected' });
  }
  code.used = true;
  const userId = `user-${randomBytes(4).toString('hex')}`;
  const migration = settings(ctx).guestMigrationStatus ?? (header(ctx, 'x-g-token') ? 'COMPLETED' : 'NOT_REQUIRED');
  const nickname = settings(ctx).nickname === undefined ? 'Reader' : settings(ctx).nickname;
  const profile = nickname === null ? { userId } : { userId, nickname };
  json(ctx.res, 200, { code: 0, data: { ...userTokens(ctx, userId), ...profile, guestMigrationStatus: migration } });
};

const refreshUser: RouteHandler = (ctx) => {
  const value = header(ctx, 'x-refresh-token');
  const known = value === undefined ? undefined : issued.get(value);
  if (known?.kind === 'refreshToken' && known.used) return json(ctx.res, 401, { code: 'REFRESH_TOKEN_REUSED', message: 'reused' });
  const token = live('refreshToken', value);
  if (!token) return json(ctx.res, 401, { code: 200001, message: 'session expired' });
  token.used = true;
  json(ctx.res, 200, { code: 0, data: userTokens(ctx, token.userId ?? '') });
};

const logout: RouteHandler = (ctx) => {
  const token = live('userToken', header(ctx, 'x-token'));
  if (!token) return json(ctx.res, 401, { code: 200001, message: 'session expired' });
  token.used = true;
  json(ctx.res, 200, { code: 0, data: null });
};

const tokens: RouteHandler = (ctx) =>
  json(
    ctx.res,
    200,
    [...issued.values()].map(({ kind, value, expiresAt, used }) => ({ kind, value, expiresAt, used })),
  );

export function registerSignIn(routes: Map<string, RouteHandler>) {
  routes.set('POST /api/guests/login', guarded('loginGuest', loginGuest));
  routes.set('POST /api/guests/tokens', guarded('refreshGuest', refreshGuest));
  routes.set('POST /api/users/pc-auth/requests', guarded('createAuthorization', createAuthorization));
  routes.set('GET /pc-auth/authorize', authorize);
  routes.set('POST /api/users/pc-auth/tokens', guarded('exchange', exchange));
  routes.set('POST /api/users/tokens', guarded('refreshUser', refreshUser));
  routes.set('POST /api/users/logout', guarded('logout', logout));
  routes.set('GET /__fake/tokens', tokens);
}
