import { describe, expect, test, vi } from 'vitest';
import type { LibraryBook } from '@/core/db';
import { afterAdd, desktopAppLink, deviceOf, downloadLinks, mobileLinks, shareCodeOf } from '@/app/s/[code]/landing.ts';
import { qrColours } from './qr.ts';
import { checkBooks, createShare, shareIds, type ShareDeps } from './share-flow.ts';

const books: LibraryBook[] = [
  { hash: 'h1', bookId: 'b1', title: 'One' },
  { hash: 'h2', bookId: 'b2', title: 'Two' },
  { hash: 'h3', title: 'Three' },
];

function deps(overrides: Partial<ShareDeps> = {}): ShareDeps & { library: () => LibraryBook[] } {
  let library = books.map((b) => ({ ...b }));
  return {
    check: async () => ({ code: 0, data: [{ bookId: 'b2', complianceStatus: true }, { bookId: 'b1', complianceStatus: false }] }),
    listRemote: async () => ({ code: 0, data: [{ bookId: 'b1' }] }),
    saveMetadata: async (book) => ({ code: 0, data: [{ ...book, bookId: book.bookId ?? `new-${book.hash}` }] }),
    uploadAndBind: async (book) => book,
    library: () => library,
    replaceInLibrary: (book) => (library = library.map((b) => (b.hash === book.hash ? book : b))),
    create: vi.fn(async () => ({ code: 0, data: { info: { title: 'Shared' }, url: 'https://share.example/s/abc' } })),
    log: () => {},
    ...overrides,
  };
}

describe('sharing', () => {
  test('three books, one restricted: Continue uploads the missing one and shares the two others', async () => {
    const d = deps();
    const view = await checkBooks(d, books);
    expect(view).toMatchObject({ kind: 'partly', restricted: [{ hash: 'h2' }] });
    const progress: [number, number][] = [];
    const link = await createShare(d, books, view.kind === 'partly' ? view.restricted : [], (done, total) => progress.push([done, total]));
    expect(link).toEqual({ title: 'Shared', url: 'https://share.example/s/abc' });
    expect(d.create).toHaveBeenCalledWith(['b1', 'new-h3']);
    expect(progress).toEqual([
      [0, 1],
      [1, 1],
    ]);
  });

  test('a failed check restricts none but asks; all restricted offers nothing', async () => {
    expect(await checkBooks(deps({ check: async () => ({ code: 500 }) }), books)).toEqual({ kind: 'partly', restricted: [] });
    expect(await checkBooks(deps({ check: async () => Promise.reject(new Error('offline')) }), books)).toEqual({ kind: 'partly', restricted: [] });
    const all = await checkBooks(deps({ check: async () => ({ code: 0, data: [{ bookId: 'b1', complianceStatus: true }] }) }), [books[0]!]);
    expect(all.kind).toBe('none');
    expect(await checkBooks(deps({ check: async () => ({ code: 0, data: [] }) }), books)).toEqual({ kind: 'allowed' });
  });

  test('an upload failure stops the rest; a list failure stops all', async () => {
    const upload = vi.fn(async () => Promise.reject(new Error('')));
    await expect(createShare(deps({ listRemote: async () => ({ code: 0, data: [] }), uploadAndBind: upload }), books, [])).rejects.toThrow('One upload failed');
    expect(upload).toHaveBeenCalledOnce();
    await expect(createShare(deps({ listRemote: async () => ({ code: 1 }) }), books, [])).rejects.toThrow('Retry remote bookList error');
  });

  test('share ids follow the shelf by hash', () => {
    expect(shareIds(books, [{ hash: 'h3', bookId: 'late' }, { hash: 'h1', bookId: 'b1' }], [{ hash: 'h2' }])).toEqual(['b1', 'late']);
  });

  test('dark mode swaps the QR colours', () => {
    expect(qrColours(true)).toEqual({ dark: qrColours(false).light, light: qrColours(false).dark });
  });
});

describe('the landing page', () => {
  test('codes, devices and links', () => {
    expect([shareCodeOf(undefined), shareCodeOf('_'), shareCodeOf(' '), shareCodeOf('abc')]).toEqual([null, null, null, 'abc']);
    expect(deviceOf('Mozilla/5.0 (X11; Linux x86_64) Chrome/120')).toBe('desktop');
    expect(deviceOf('Mozilla/5.0 (Linux; Android 14) Chrome/120')).toBe('android');
    expect(deviceOf('Mozilla/5.0 (Linux; Android 14) MicroMessenger/8.0')).toBe('android-wechat');
    expect(deviceOf('Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)')).toBe('ios');
    expect(desktopAppLink('s 1', ['a', 'b'], 2)).toBe('folivox://action/addBooks?shareId=s+1&bookids=a%2Cb&open=false');
    expect(mobileLinks({ iosScheme: 'app', shareULinkOrigin: 'https://u.example/' }, 's', ['a'], 1)).toEqual({
      scheme: 'app://openapp?shareId=s&bookids=a&open=true',
      universal: 'https://u.example/openapp?shareId=s&bookids=a&open=true',
      download: '/download?shareId=s&bookids=a&open=true',
    });
    expect(downloadLinks({ iosAppUrl: '', androidAppUrl: 'https://a.example/app', browserExtensionUrl: 'javascript:alert(1)' })).toEqual([{ key: 'share_download_android', url: 'https://a.example/app' }]);
  });

  test.each([
    ['the answered id opens', [{ bookId: 'x1' }], ['b1'], true, [], { kind: 'reader', id: 'x1' }],
    ['without one, the shelf copy by id', [], ['b1'], true, [{ hash: 'h', bookId: 'b1' }], { kind: 'reader', id: 'b1' }],
    ['without one, the shelf copy by hash', [], ['h9'], true, [{ hash: 'h9' }], { kind: 'reader', id: 'h9' }],
    ['nothing found: the shelf', [], ['b1'], true, [], { kind: 'library' }],
    ['several books: the shelf', [{ bookId: 'x1' }], ['b1', 'b2'], false, [], { kind: 'library' }],
  ] as const)('%s', (_name, answered, selected, single, shelf, expected) => {
    expect(afterAdd(answered, selected, single, shelf)).toEqual(expected);
  });
});
