import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { useLibraryStore, type ShelfGroup } from '@/core/stores';
import { useShelfDialogStore } from '../components/dialogStore.ts';
import { createShelfActions, type ShelfActionContext } from './actionSet.ts';
import { useShelfActions } from './ShelfActionsProvider.tsx';

const book = { localId: 'l1', bookId: 'b1', hash: 'h1', title: 'Tide', noteCount: 0, highlightCount: 0 } as ShelfBook;
const unsent = { ...book, localId: 'l2', bookId: undefined, hash: 'h2' } as unknown as ShelfBook;
const group = { type: 'group', groupId: 'g1', title: 'Sea', books: [] } as unknown as ShelfGroup;

function context(): ShelfActionContext & { renameBook: ReturnType<typeof vi.fn> } {
  const renameBook = vi.fn(async () => {});
  return { renameBook, deps: { getAppService: async () => ({ renameBook }) as never, isGuest: () => false }, env: { signIn: vi.fn(), openBook: vi.fn() } };
}

describe('the shelf actions', () => {
  test('each call uses the page’s latest dependencies', async () => {
    const first = context();
    let current = first;
    const actions = createShelfActions(() => current);
    const second = context();
    current = second;
    useLibraryStore.setState({ library: [book] });
    expect(await actions.handleBookRename(book, 'Ebb')).toBe(true);
    expect(first.renameBook).not.toHaveBeenCalled();
    expect(second.renameBook).toHaveBeenCalledWith(expect.objectContaining({ bookId: 'b1' }), 'Ebb');
    expect(useLibraryStore.getState().library[0]!.title).toBe('Ebb');
  });

  test('a dialog’s action works on the shelf’s current copy of the book', async () => {
    const ctx = context();
    const pulled = { ...book, title: 'Tide', groupId: 'g9', updatedAt: 7 };
    const derived = { ...book, localId: 'l3', bookId: 'e1', hash: 'h3', sourceBookId: 'b1', title: 'Tide (EPUB)' };
    useLibraryStore.setState({ library: [derived, pulled] });
    await createShelfActions(() => ctx).handleBookRename(book, 'Ebb');
    expect(ctx.renameBook).toHaveBeenCalledWith(expect.objectContaining({ localId: 'l1', groupId: 'g9' }), 'Ebb');
    expect(useLibraryStore.getState().library.map((b) => b.title)).toEqual(['Tide (EPUB)', 'Ebb']);
  });

  test.each([
    ['rename a book', 'rename', book, { kind: 'rename', book }],
    ['rename a category: its name dialog', 'rename', group, { kind: 'groupName', group }],
    ['move books', 'group', [book, unsent], { kind: 'move', books: [book, unsent] }],
    ['move a category: nothing', 'group', group, null],
    ['cover of a book on the service', 'cover', book, { kind: 'cover', book }],
    ['cover of a book without id: nothing', 'cover', unsent, null],
  ] as const)('openDialog: %s', (_label, kind, item, dialog) => {
    useShelfDialogStore.setState({ dialog: null, stacked: null });
    createShelfActions(context).openDialog(kind, item as never);
    expect(useShelfDialogStore.getState().dialog).toEqual(dialog);
  });

  test('outside the provider the hook refuses', () => {
    const Probe = () => (useShelfActions(), null);
    expect(() => renderToString(createElement(Probe))).toThrow('Shelf actions require a provider');
  });
});
