// Service entities written over local ones; fields still dirty locally win.
import {
  idbRequest,
  notifyLocalChange,
  putEntityRecord,
  storesToWrite,
  runLocalTransaction,
  type EntityStore,
  type LocalEntity,
  type SyncTask,
} from '../db/index.ts';

export const REMOTE_ENTITY_DELETED_MESSAGE = '云端已删除，本地仍有修改';

export interface CursorRecord {
  id: string;
  value: unknown;
}

/** `guard` runs inside the transaction before anything is written. */
export async function mergeEntities(
  name: string,
  store: EntityStore,
  entities: readonly LocalEntity[],
  cursor?: CursorRecord,
  guard?: () => void,
): Promise<void> {
  await runLocalTransaction(name, [...storesToWrite(store), 'cursors', 'tasks'], 'readwrite', async (tx) => {
    const target = tx.objectStore(store);
    const taskStore = tx.objectStore('tasks');
    const locals = await Promise.all(entities.map((e) => idbRequest(target.get(e.id)) as Promise<LocalEntity | undefined>));
    const needsTasks = entities.some((e, i) => e.deleted && Object.keys(locals[i]?.dirty ?? {}).length > 0);
    const tasks = needsTasks ? ((await idbRequest(taskStore.getAll())) as SyncTask[]) : [];
    guard?.();

    const merged = new Map<string, LocalEntity>();
    entities.forEach((incoming, i) => {
      const local = merged.get(incoming.id) ?? locals[i];
      // The local deletion is on its way to the service.
      if (local?.deleted) return;
      const dirty = local?.dirty ?? {};
      if (incoming.deleted && Object.keys(dirty).length > 0) {
        for (const t of tasks) {
          if (t.store !== store || t.entity !== incoming.id) continue;
          taskStore.put({
            ...t,
            status: 'confirmation',
            payload: { ...t.payload, remoteDeleted: true },
            error: REMOTE_ENTITY_DELETED_MESSAGE,
          });
        }
        return;
      }
      const value = { ...incoming.value };
      for (const field of Object.keys(dirty)) value[field] = local!.value[field];
      const remoteId = incoming.remoteId ?? local?.remoteId;
      const entity: LocalEntity = {
        id: incoming.id,
        ...(remoteId !== undefined ? { remoteId } : {}),
        value,
        dirty: { ...dirty },
        deleted: incoming.deleted,
      };
      merged.set(entity.id, entity);
      putEntityRecord(tx, store, entity, local ?? null);
    });
    if (cursor) tx.objectStore('cursors').put({ id: cursor.id, value: cursor.value });
  });
  notifyLocalChange(name);
}
