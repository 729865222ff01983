// Shelf group operations; new groups carry a local id until the service names them.
import {
  applyLocalMutations,
  getAllEntities,
  getCurrentDatabase,
  type BookGroup,
  type LocalEntity,
  type Mutation,
} from '../db/index.ts';
import { localId, ok, type Answer } from './answer.ts';

const GROUPS = '/api/bookshelves/book-group';
type Empty = Record<string, never>;

export interface GroupItem {
  groupId: string;
  [key: string]: unknown;
}

// The group by its shown id: its local id, or the service id it was pulled with.
function groupEntityId(groups: readonly LocalEntity<BookGroup>[], groupId: string): string {
  return groups.find((g) => g.value.groupId === groupId)?.id ?? groups.find((g) => g.remoteId === groupId)?.id ?? `group:${groupId}`;
}

async function groupsOf(name: string) {
  return getAllEntities<BookGroup>(name, 'groups');
}

export async function listBookGroups(): Promise<Answer<BookGroup[]>> {
  const groups = await groupsOf(getCurrentDatabase());
  return ok(groups.filter((g) => !g.deleted).map((g) => g.value));
}

export async function createBookGroup({ name = '' }: { name?: string } = {}): Promise<Answer<BookGroup>> {
  const groupId = localId();
  const group: BookGroup = { groupId, name, title: name, createAt: Date.now() };
  await applyLocalMutations(getCurrentDatabase(), [
    {
      store: 'groups',
      id: `group:${groupId}`,
      patch: { ...group },
      operation: 'group.create',
      request: { method: 'POST', path: GROUPS, body: { name } },
      ambiguous: true,
    },
  ]);
  return ok(group);
}

export async function renameBookGroup({ groupId, name }: { groupId: string; name: string }): Promise<Answer<{ groupId: string; name: string }>> {
  const db = getCurrentDatabase();
  const id = groupEntityId(await groupsOf(db), groupId);
  await applyLocalMutations(db, [
    {
      store: 'groups',
      id,
      patch: { groupId, name, title: name },
      operation: 'group.rename',
      request: { method: 'PUT', path: GROUPS, body: { groupId, name } },
    },
  ]);
  return ok({ groupId, name });
}

export async function deleteBookGroups({ groupIds }: { groupIds: readonly string[] }): Promise<Answer<Empty>> {
  const db = getCurrentDatabase();
  const groups = await groupsOf(db);
  const now = Date.now();
  const mutations: Mutation[] = groupIds.map((groupId) => ({
    store: 'groups',
    id: groupEntityId(groups, groupId),
    patch: { deletedAt: now },
    deleted: true,
    operation: 'group.delete',
    request: { method: 'DELETE', path: GROUPS, body: { groupIds: [groupId] } },
  }));
  if (mutations.length > 0) await applyLocalMutations(db, mutations);
  return ok();
}

export async function pinBookGroups(input: GroupItem | readonly GroupItem[]): Promise<Answer<Empty>> {
  const db = getCurrentDatabase();
  const groups = await groupsOf(db);
  const mutations: Mutation[] = (Array.isArray(input) ? input : [input as GroupItem]).map((item) => ({
    store: 'groups',
    id: groupEntityId(groups, item.groupId),
    patch: { ...item },
    operation: 'group.pin',
    request: { method: 'POST', path: `${GROUPS}/pin/update`, body: [item] },
  }));
  if (mutations.length > 0) await applyLocalMutations(db, mutations);
  return ok();
}
