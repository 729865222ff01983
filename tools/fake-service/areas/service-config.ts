// GET /api/configs: the service configuration the environment provider loads.
// Multi-role reading speaks on its own fake speech instance, on the host the
// request came to.
import type { RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';
import { instancePath } from './speech/identity.ts';

export const MULTI_ROLE_INSTANCE = 'multi-role';

export function fakeServiceConfig(host: string) {
  return {
    multiRole: { enabled: true, supportedLanguages: ['zh', 'zh-CN', 'en'], wsTtsHost: `wss://${host}${instancePath(MULTI_ROLE_INSTANCE)}` },
    podcast: false,
    announcement: null,
  };
}

export const serviceConfigRoute: RouteHandler = ({ req, res }) =>
  replyJson(req, res, 200, { code: 0, msg: 'success', data: fakeServiceConfig(req.headers.host ?? 'localhost') });
