// The request a task actually sends: held back until what it refers to exists
// at the service, with local ids replaced by the service's.
import type { ApiSession } from '../bridge/index.ts';
import { idbRequest, runLocalTransaction, type LocalEntity, type SyncTask } from '../db/index.ts';
import { asRecord, encodePathId } from './service-id.ts';
import { SyncError, type SyncRequest, type SyncTransport } from './types.ts';

export interface ResolveContext {
  api: SyncTransport;
  now(): number;
}

const OWN_CREATION = new Set(['group.create', 'mark.create']);

function taskBookIds(task: SyncTask): Set<string> {
  const body = task.request?.body;
  const ids: unknown[] = [asRecord(body)?.bookId, task.payload?.bookId, asRecord(task.payload?.book)?.bookId];
  const many = asRecord(body)?.bookIds;
  if (Array.isArray(many)) ids.push(...many);
  if (Array.isArray(body)) ids.push(...body.map((item) => asRecord(item)?.bookId));
  return new Set(ids.filter((id): id is string => typeof id === 'string' && id !== ''));
}

function waitForBookCreation(task: SyncTask, tasks: readonly SyncTask[]): void {
  if (task.operation === 'book.metadata') return;
  const ids = taskBookIds(task);
  if (ids.size === 0) return;
  const pending = tasks.some((other) => {
    if (other.id === task.id || other.operation !== 'book.metadata') return false;
    const body = other.request?.body;
    const first = Array.isArray(body) ? asRecord(body[0]) : undefined;
    return typeof first?.bookId === 'string' && ids.has(first.bookId);
  });
  if (pending) throw new SyncError('等待书架记录创建', { code: 'SYNC_DEPENDENCY' });
}

async function progressRequest(context: ResolveContext, session: ApiSession, task: SyncTask): Promise<SyncRequest> {
  const name = session.database;
  const wireId = `wire:${task.id}`;
  const stored = await runLocalTransaction(name, ['checkpoints'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('checkpoints').get(wireId)) as Promise<{ value?: SyncRequest } | undefined>,
  );
  // A retry repeats the first attempt exactly, so the service sees one reading time.
  if (stored?.value) return stored.value;

  const reply = asRecord(await context.api(session, { method: 'GET', path: '/api/configs/timestamp' }));
  const timestamp = reply?.timestamp;
  if (typeof timestamp !== 'number' || !Number.isFinite(timestamp)) {
    throw new SyncError('无法校准阅读时间', { code: 'SYNC_CLOCK' });
  }
  const offset = timestamp - context.now();
  const body = asRecord(task.request!.body) ?? {};
  const lastReadAt = Number(body.lastReadAt) + offset - (Number(task.payload?.clockOffset) || 0);
  const wire: SyncRequest = { ...task.request!, body: { ...body, lastReadAt } };

  await runLocalTransaction(name, ['checkpoints', 'positions'], 'readwrite', async (tx) => {
    const checkpoints = tx.objectStore('checkpoints');
    checkpoints.put({ id: wireId, value: wire });
    checkpoints.put({ id: 'clockOffset', value: offset });
    const positions = tx.objectStore('positions');
    const position = (await idbRequest(positions.get(task.entity))) as LocalEntity | undefined;
    if (position && (position.dirty.lastReadAt ?? 0) <= task.version) {
      positions.put({ ...position, value: { ...position.value, lastReadAt } });
    }
  });
  return wire;
}

function entityKey(entity: LocalEntity): string {
  const { groupId, id } = entity.value;
  if (typeof groupId === 'string' && groupId) return groupId;
  if (typeof id === 'string' && id) return id;
  return entity.id;
}

function replaceStrings(value: unknown, ids: ReadonlyMap<string, string>): unknown {
  if (typeof value === 'string') return ids.get(value) ?? value;
  if (Array.isArray(value)) return value.map((item) => replaceStrings(item, ids));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([key, item]) => [key, replaceStrings(item, ids)]));
  }
  return value;
}

async function mapLocalIds(session: ApiSession, task: SyncTask): Promise<SyncRequest> {
  const request = task.request!;
  const [groups, marks] = await runLocalTransaction(session.database, ['groups', 'marks'], 'readonly', (tx) =>
    Promise.all([
      idbRequest(tx.objectStore('groups').getAll()) as Promise<LocalEntity[]>,
      idbRequest(tx.objectStore('marks').getAll()) as Promise<LocalEntity[]>,
    ]),
  );
  const text = JSON.stringify(request);
  const ids = new Map<string, string>();
  for (const entity of [...groups, ...marks]) {
    const key = entityKey(entity);
    if (entity.remoteId) {
      if (entity.remoteId !== key) ids.set(key, entity.remoteId);
      continue;
    }
    const created = OWN_CREATION.has(task.operation) && entity.id === task.entity;
    if (key.startsWith('local:') && !created && text.includes(key)) {
      throw new SyncError('等待关联实体创建', { code: 'SYNC_DEPENDENCY' });
    }
  }
  if (ids.size === 0) return { ...request };

  let path = request.path;
  for (const [key, remote] of ids) {
    const encoded = encodeURIComponent(key);
    if (!path.includes(encoded) && !path.includes(key)) continue;
    const target = encodePathId(remote);
    path = path.split(encoded).join(target).split(key).join(target);
  }
  return { ...request, path, ...(request.body !== undefined ? { body: replaceStrings(request.body, ids) } : {}) };
}

export async function resolveRequest(context: ResolveContext, session: ApiSession, task: SyncTask): Promise<SyncRequest> {
  const tasks = await runLocalTransaction(session.database, ['tasks'], 'readonly', (tx) =>
    idbRequest(tx.objectStore('tasks').getAll()) as Promise<SyncTask[]>,
  );
  waitForBookCreation(task, tasks);
  if (task.operation.startsWith('file.')) return { method: 'GET', path: '' };
  if (!task.request) throw new SyncError('缺少同步协议', { code: 'SYNC_PROTOCOL', retryable: false });
  if (task.operation === 'progress') return progressRequest(context, session, task);
  return mapLocalIds(session, task);
}
