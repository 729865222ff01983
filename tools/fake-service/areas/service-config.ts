// GET /api/configs: the service configuration the environment provider loads.
import type { RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';

export const FAKE_SERVICE_CONFIG = { multiRole: true, podcast: false, announcement: null };

export const serviceConfigRoute: RouteHandler = ({ req, res }) =>
  replyJson(req, res, 200, { code: 0, msg: 'success', data: FAKE_SERVICE_CONFIG });
