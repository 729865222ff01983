import type { ApiSession } from '../bridge/index.ts';
import type { SyncRequest } from './types.ts';

export async function syncTransport(_session: ApiSession, _request: SyncRequest): Promise<unknown> {
  throw new Error('not built');
}
