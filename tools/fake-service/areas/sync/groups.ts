// Shelf groups. A deleted group stays in the state (with deletedAt) but
// leaves the list, and its books become ungrouped.
import type { RouteHandler } from '../../service.ts';
import { NOT_FOUND, guarded, jsonBody, list, ok, record, refuse, text } from './envelope.ts';
import { touchBook } from './shelf.ts';
import { newId, stamp, type Group, type SyncState } from './state.ts';

export function createGroup(state: SyncState, fields: Record<string, unknown>): Group {
  const now = stamp(state);
  const group: Group = {
    pinned: false,
    pinTime: 0,
    createdAt: now,
    deletedAt: null,
    ...fields,
    groupId: fields.groupId === undefined ? newId(state) : text(fields.groupId, 'groupId'),
    name: String(fields.name ?? ''),
    updatedAt: now,
  };
  state.groups.set(group.groupId, group);
  return group;
}

export function registerGroupRoutes(routes: Map<string, RouteHandler>, state: SyncState): void {
  const route = (key: string, handler: RouteHandler) => routes.set(key, guarded(handler));
  const live = (groupId: unknown) => {
    const group = state.groups.get(String(groupId));
    return group && group.deletedAt === null ? group : undefined;
  };

  route('POST /api/bookshelves/book-group', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    ok(ctx, { groupId: createGroup(state, { name: text(body.name, 'name') }).groupId });
  });

  route('PUT /api/bookshelves/book-group', (ctx) => {
    const body = record(jsonBody(ctx), 'body');
    const group = live(body.groupId);
    if (!group) return refuse(ctx, NOT_FOUND, 'group not found');
    Object.assign(group, { name: text(body.name, 'name'), updatedAt: stamp(state) });
    ok(ctx, { groupId: group.groupId, name: group.name });
  });

  route('DELETE /api/bookshelves/book-group', (ctx) => {
    const ids = new Set(list(record(jsonBody(ctx), 'body').groupIds, 'groupIds').map(String));
    for (const id of ids) {
      const group = live(id);
      if (group) Object.assign(group, { deletedAt: Date.now(), updatedAt: stamp(state) });
    }
    for (const stored of state.books.values()) if (stored.book.groupId !== null && ids.has(stored.book.groupId)) touchBook(state, stored, { groupId: null });
    ok(ctx);
  });

  route('POST /api/bookshelves/book-group/pin/update', (ctx) => {
    for (const item of list(jsonBody(ctx), 'body').map((i) => record(i, 'pin'))) {
      const group = live(item.groupId);
      if (group) Object.assign(group, { pinned: item.pinned === true, pinTime: Number(item.pinTime ?? 0), updatedAt: stamp(state) });
    }
    ok(ctx);
  });

  route('GET /api/bookshelves/book-group/list', (ctx) =>
    ok(ctx, [...state.groups.values()].filter((g) => g.deletedAt === null)),
  );
}
