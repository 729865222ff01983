import 'fake-indexeddb/auto';
import { describe, expect, it } from 'vitest';
import { GUEST_DATABASE, type FileRecord } from '../db/index.ts';
import { freshName, readAll, readOne, seed } from '../db/testing.ts';
import { AppFileSystem } from './file-system.ts';
import { fileKeys } from './test-support.ts';
import type { BookTranslation } from './translations.ts';

describe('AppFileSystem', () => {
  it.each([
    ['Books', 'h1/Title.epub', 'Quillo/Books/h1/Title.epub'],
    ['Settings', 'voice-preferences.json', 'Settings/voice-preferences.json'],
    ['None', 'sync/covers/x', 'sync/covers/x'],
    ['Fonts', 'a.ttf', 'Fonts/a.ttf'],
  ])('stores a %s path %s under %s', async (base, path, key) => {
    const db = freshName();
    const fs = new AppFileSystem(db);
    await fs.writeFile(path, base, 'text');
    expect(await fileKeys(db)).toEqual([key]);
    expect(await fs.readFile(path, base, 'text')).toBe('text');
  });

  it('reads every stored kind in both modes, lists by prefix, copies and removes', async () => {
    const db = freshName();
    const fs = new AppFileSystem(db);
    await fs.writeFile('h/a.epub', 'Books', new Blob(['blob']));
    await fs.writeFile('h/b.txt', 'Books', new TextEncoder().encode('bytes'));
    await fs.writeFile('hx/c.txt', 'Books', 'text');
    expect(await fs.readFile('h/a.epub', 'Books', 'text')).toBe('blob');
    expect(new TextDecoder().decode(await fs.readFile('h/b.txt', 'Books', 'binary'))).toBe('bytes');
    expect(new TextDecoder().decode(await fs.readFile('hx/c.txt', 'Books', 'binary'))).toBe('text');
    expect(await fs.readDir('h/', 'Books')).toEqual([
      { path: 'Quillo/Books/h/a.epub', isDir: false },
      { path: 'Quillo/Books/h/b.txt', isDir: false },
    ]);
    await fs.copyFile('Quillo/Books/h/a.epub', 'copy.epub', 'Settings');
    expect(await fs.readFile('copy.epub', 'Settings', 'text')).toBe('blob');
    await fs.removeFile('h/a.epub', 'Books');
    expect(await fs.exists('h/a.epub', 'Books')).toBe(false);
    await expect(fs.readFile('h/a.epub', 'Books', 'text')).rejects.toThrow('File not found: Quillo/Books/h/a.epub');
  });

  it('refuses content that is neither a blob, bytes nor text, and leaves the store as it was', async () => {
    const db = freshName();
    await seed(db, 'files', [{ path: 'Quillo/Books/h/odd.epub', content: { weird: true } }]);
    const fs = new AppFileSystem(db);
    await expect(fs.readFile('h/odd.epub', 'Books', 'binary')).rejects.toThrow('Unsupported content type in IndexedDB');
    await expect(fs.copyFile('Quillo/Books/h/odd.epub', 'h/copy.epub', 'Books')).rejects.toThrow('Unsupported content type in IndexedDB');
    expect(await readAll<FileRecord>(db, 'files')).toEqual([{ path: 'Quillo/Books/h/odd.epub', content: { weird: true } }]);
  });

  it('fails every access once the profile it was made for is no longer current; a named one never does', async () => {
    let current = 'user-a';
    const fs = new AppFileSystem(undefined, () => current);
    const named = new AppFileSystem('user-a', () => current);
    expect(fs.dbId).toBe('user-a');
    await fs.writeFile('x', 'Settings', '1');
    current = 'user-b';
    const refused = fs.exists('x', 'Settings');
    await expect(refused).rejects.toMatchObject({ name: 'AppServiceIdentityChangedError', message: 'DB id user-a is invalid' });
    expect(await named.exists('x', 'Settings')).toBe(true);
    current = '';
    expect(new AppFileSystem(undefined, () => current).dbId).toBe(GUEST_DATABASE);
  });

  it('keeps chat records per book, merging an edit into the matching message', async () => {
    const fs = new AppFileSystem(freshName());
    await expect(fs.getChatRecord('b1')).rejects.toThrow('Chat records not found: b1');
    await fs.addChatRecord('b1', [{ role: 'user', sequenceId: 1, sessionId: 's', text: 'hi' }]);
    await fs.addChatRecord('b1', [{ role: 'assistant', sequenceId: 1, sessionId: 's', text: 'hel' }]);
    await fs.editChatRecord('b1', { role: 'assistant', sequenceId: 1, sessionId: 's', text: 'hello', done: true });
    expect((await fs.getChatRecord('b1')).content.map((m) => m.text)).toEqual(['hi', 'hello']);
    await fs.delChatRecord('b1');
    await expect(fs.getChatRecord('b1')).rejects.toThrow('Chat records not found: b1');
  });

  it('keeps whole-book translations in the guest database for every profile', async () => {
    const hash = freshName('hash');
    const fs = new AppFileSystem(freshName());
    await fs.addBookTranslation(hash, { bookId: 'b1', title: 'One' });
    const first = (await fs.getBookTranslation(hash))!.books[0]!.createTime;
    await fs.addBookTranslation(hash, { bookId: 'b1', title: 'One again' });
    await fs.addBookTranslationEntry(hash, 'seg-1', '/6/4', 'Bonjour', 'fr', 'Hello');
    await fs.addBookTranslationEntry(hash, 'seg-1', '/6/4', 'Hallo', 'de');
    const stored = await readOne<BookTranslation>(GUEST_DATABASE, 'bookTranslation', hash);
    expect(stored!.books).toEqual([{ bookId: 'b1', title: 'One again', createTime: first }]);
    expect(stored!.translations['/6/4']).toMatchObject({ segmentId: 'seg-1', originalText: 'Hello', translation: { fr: 'Bonjour', de: 'Hallo' } });
    await fs.delBookTranslation(hash);
    expect(await fs.getBookTranslation(hash)).toBeNull();
  });

  it('deletes a database and says so', async () => {
    const db = freshName();
    const fs = new AppFileSystem(db);
    await fs.writeFile('x', 'Settings', '1');
    expect(await fs.deleteIndexedDB(db)).toBe('Delete db done');
    expect(await fileKeys(db)).toEqual([]);
  });
});
