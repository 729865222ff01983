// The account page's e-mail and password flows and the profile update.
// Codes: "000000" is expired (a new code is expected), "999999" wrong, any
// other accepted. "taken@fake.test" belongs to another account. Profile
// updates record their parts (an image part with its PNG size) for tests.
import { onReset, type RouteHandler } from '../service.ts';
import { guarded, jsonBody, ok, record, refuse } from './sync/envelope.ts';
import { parseMultipart } from './sync/multipart.ts';

interface ProfilePart {
  name: string;
  filename?: string;
  contentType?: string;
  size: number;
  text?: string;
  width?: number;
  height?: number;
}

function pngSize(bytes: Buffer): { width?: number; height?: number } {
  if (bytes.length < 24 || bytes.toString('latin1', 1, 4) !== 'PNG') return {};
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

export function registerAccountRoutes(routes: Map<string, RouteHandler>): void {
  let challenges = 0;
  const updates: ProfilePart[][] = [];
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  onReset(routes, () => {
    challenges = 0;
    updates.length = 0;
  });

  // The signed-in user: an e-mail with a password, and a reader id.
  route('GET /api/users', (ctx) => ok(ctx, { nickname: 'Ann', email: 'ann@fake.test', emailBindState: 'BOUND', readerId: 'R-1001', avatar: '' }));
  route('POST /api/users/email/check', (ctx) => {
    const { email } = record(jsonBody(ctx), 'body');
    ok(ctx, { userType: email === 'taken@fake.test' ? 'OLD_USER' : 'NEW_USER' });
  });
  route('POST /api/users/email/sendCode', (ctx) => {
    record(jsonBody(ctx), 'body');
    ok(ctx, { challengeId: `challenge-${++challenges}`, expireIn: 60 });
  });
  route('POST /api/users/email/verifyCode', (ctx) => {
    const { code, challengeId } = record(jsonBody(ctx), 'body');
    if (!challengeId) return refuse(ctx, 1, 'no challenge');
    if (code === '000000') return refuse(ctx, 200014, 'code expired');
    if (code === '999999') return refuse(ctx, 200013, 'wrong code');
    ok(ctx, { verifyToken: `verify-${String(challengeId)}` });
  });
  const passwordRoute = (field: string, answer: unknown) => (ctx: Parameters<RouteHandler>[0]) => {
    const body = record(jsonBody(ctx), 'body');
    if (!/^[0-9a-f]{64}$/.test(String(body[field]))) return refuse(ctx, 400, `${field} must be a digest`);
    ok(ctx, answer);
  };
  route('POST /api/users/email/resetPasswordLogin', passwordRoute('newPassword', { userToken: 'fake-user-token-reset' }));
  route('POST /api/users/email/changePasswordLogin', passwordRoute('newPassword', { userToken: 'fake-user-token-change' }));
  route('POST /api/users/email/setPassword', passwordRoute('newPassword', null));
  route('POST /api/users/email/bind', passwordRoute('password', null));
  route('POST /api/users/profile/update', (ctx) => {
    const parts = parseMultipart(ctx.req.headers['content-type'], ctx.rawBody).map((part): ProfilePart => ({
      name: part.name,
      filename: part.filename,
      contentType: part.contentType,
      size: part.bytes.length,
      ...(part.filename ? pngSize(part.bytes) : { text: part.bytes.toString('utf8') }),
    }));
    updates.push(parts);
    const nickname = parts.find((part) => part.name === 'nickname')?.text;
    ok(ctx, { ...(nickname ? { nickname } : {}), ...(parts.some((part) => part.name === 'avatar') ? { avatar: 'https://static.fake.test/t/avatar/new.png' } : {}) });
  });
  routes.set('GET /__fake/account/profile-updates', (ctx) => ok(ctx, updates));
}
