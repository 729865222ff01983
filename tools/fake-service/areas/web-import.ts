// The paired web upload: pairing codes, transfers in chunks and their
// commit into the object store. `currentIndex` counts the chunks stored.
// Codes: "123456" pairs, "111111" is invalid, "222222" expired, "333333" used.
import { createHash } from 'node:crypto';
import { onReset, type RouteHandler } from '../service.ts';
import { replyJson } from './reply.ts';
import { guarded, jsonBody, ok, record, refuse } from './sync/envelope.ts';
import { parseMultipart } from './sync/multipart.ts';

interface Transfer {
  transferId: string;
  sessionId: string;
  fileName: string;
  fileSize: number;
  fileHash: string;
  totalChunks: number;
  chunks: Map<number, Buffer>;
  committed?: string;
  cancelled?: boolean;
}

export interface WebImportStore {
  /** Keeps the assembled file where the sync fake's object routes serve it. */
  store(bytes: Buffer, name: string, bizType: string): { fileId: string };
}

const REFUSED: Record<string, string> = { '111111': 'INVALID', '222222': 'EXPIRED', '333333': 'USED' };

export function registerWebImportRoutes(routes: Map<string, RouteHandler>, objects: WebImportStore): void {
  const sessions = new Map<string, { bindToken: string; closed?: boolean }>();
  const transfers = new Map<string, Transfer>();
  let counter = 0;
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  onReset(routes, () => {
    sessions.clear();
    transfers.clear();
    counter = 0;
  });
  const sessionOf = (body: Record<string, unknown>) => {
    const session = sessions.get(String(body.sessionId));
    return session && !session.closed && session.bindToken === String(body.bindToken) ? session : null;
  };

  route('POST /api/imports/web/sessions/bind', (ctx) => {
    const { pairingCode } = record(jsonBody(ctx), 'body');
    const reason = REFUSED[String(pairingCode)];
    if (reason || pairingCode !== '123456') return refuseWith(ctx, 260001, reason ?? 'INVALID');
    const sessionId = `session-${++counter}`;
    sessions.set(sessionId, { bindToken: `bind-${counter}` });
    ok(ctx, { sessionId, bindToken: `bind-${counter}`, sessionIdleTimeoutSeconds: 600 });
  });
  route('POST /api/imports/web/transfers/upload/init', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    if (!sessionOf(body)) return refuseWith(ctx, 260002, 'NOT_FOUND_OR_EXPIRED');
    const known = [...transfers.values()].find((t) => t.sessionId === body.sessionId && t.fileHash === body.fileHash && !t.cancelled);
    if (known?.committed) return ok(ctx, { transferId: known.transferId, uploadStatus: 2, currentIndex: known.totalChunks });
    const transfer: Transfer = known ?? {
      transferId: `transfer-${++counter}`,
      sessionId: String(body.sessionId),
      fileName: String(body.fileName),
      fileSize: Number(body.fileSize),
      fileHash: String(body.fileHash),
      totalChunks: Number(body.totalChunks),
      chunks: new Map(),
    };
    transfers.set(transfer.transferId, transfer);
    ok(ctx, { transferId: transfer.transferId, uploadId: transfer.transferId, uploadStatus: transfer.chunks.size ? 1 : 0, currentIndex: transfer.chunks.size });
  });
  route('PUT /api/imports/web/transfers/:transferId/upload/chunk/:index', (ctx) => {
    const parts = parseMultipart(ctx.req.headers['content-type'], ctx.rawBody);
    const field = (name: string) => parts.find((part) => part.name === name)?.bytes.toString('utf8');
    const transfer = transfers.get(ctx.params.transferId ?? '');
    if (!transfer || !sessionOf({ sessionId: field('sessionId'), bindToken: field('bindToken') })) return refuseWith(ctx, 260002, 'NOT_FOUND_OR_EXPIRED');
    const chunk = parts.find((part) => part.name === 'chunk');
    const index = Number(ctx.params.index);
    if (!chunk || !Number.isInteger(index) || index < 0 || index >= transfer.totalChunks) return refuse(ctx, 400, 'bad chunk');
    transfer.chunks.set(index, chunk.bytes);
    ok(ctx, null);
  });
  route('POST /api/imports/web/transfers/:transferId/upload/commit', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const transfer = transfers.get(ctx.params.transferId ?? '');
    if (!transfer || !sessionOf(body)) return refuseWith(ctx, 260002, 'NOT_FOUND_OR_EXPIRED');
    if (!transfer.committed) {
      if (transfer.chunks.size !== transfer.totalChunks) return refuse(ctx, 260004, 'chunks missing');
      const bytes = Buffer.concat([...Array(transfer.totalChunks).keys()].map((i) => transfer.chunks.get(i)!));
      if (createHash('md5').update(bytes).digest('hex') !== String(body.finalHash)) return refuse(ctx, 260005, 'hash mismatch');
      transfer.committed = objects.store(bytes, transfer.fileName, 'web-import').fileId;
    }
    ok(ctx, { fileId: transfer.committed });
  });
  route('POST /api/imports/web/transfers/:transferId/cancel', (ctx) => {
    const transfer = transfers.get(ctx.params.transferId ?? '');
    if (transfer) transfer.cancelled = true;
    ok(ctx, null);
  });
  routes.set('GET /__fake/web-import/transfers', (ctx) =>
    ok(ctx, [...transfers.values()].map(({ chunks, ...rest }) => ({ ...rest, chunksStored: chunks.size }))),
  );
  routes.set('POST /__fake/web-import/close-sessions', (ctx) => {
    for (const session of sessions.values()) session.closed = true;
    ok(ctx, null);
  });
}

function refuseWith(ctx: Parameters<RouteHandler>[0], code: number, reason: string): void {
  replyJson(ctx.req, ctx.res, 200, { code, message: reason, data: { reason } });
}
