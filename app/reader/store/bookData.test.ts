import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { useLibraryStore } from '@/core/stores';
import type { ReaderEnv, ReaderService } from '../services/env.ts';
import type { ReaderBookConfig } from '../types.ts';
import { useBookDataStore } from './bookData.ts';

const shelf = (fields: Partial<ShelfBook>): ShelfBook => ({ hash: 'h', localId: 'l', noteCount: 0, highlightCount: 0, ...fields }) as ShelfBook;

function fakeService(configs: Record<string, ReaderBookConfig> = {}) {
  const saved: Record<string, ReaderBookConfig> = {};
  const service = {
    databaseName: 'AppFileSystem',
    alignConvertedDerivedBookCovers: async <B,>(books: readonly B[]) => [...books],
    saveBookConfig: vi.fn(async (book: ShelfBook, config: ReaderBookConfig) => void (saved[book.hash] = config)),
    loadBookConfig: vi.fn(async (book: ShelfBook) => configs[book.hash] ?? { updatedAt: 0, sideBar: null }),
    saveLibraryBooks: vi.fn(async () => {}),
  } as unknown as ReaderService;
  const env: ReaderEnv = { getAppService: async () => service };
  return { env, service, saved };
}

const notes = [
  { id: '1', type: 'annotation', note: 'thought' },
  { id: '2', type: 'annotation' },
  { id: '3', type: 'annotation' },
  { id: '4', type: 'bookmark' },
  { id: '5', type: 'annotation', note: 'gone', deletedAt: 9 },
] as ReaderBookConfig['booknotes'];

describe('saving a config', () => {
  beforeEach(() => useBookDataStore.setState({ booksData: {} }));

  test('a derived book counts its notes, writes its position into its source and moves to the front', async () => {
    const source = shelf({ hash: 'src', bookId: 'B' });
    const other = shelf({ hash: 'other', bookId: 'O' });
    const derived = shelf({ hash: 'der', bookId: 'B', sourceBookId: 'x' });
    useLibraryStore.setState({ library: [source, other, derived] });
    const { env, saved } = fakeService({ src: { updatedAt: 1, sideBar: null, location: 'epubcfi(/6/2!/4)', fraction: 0.1 } });
    const config: ReaderBookConfig = { updatedAt: 0, sideBar: null, fraction: 0.42, location: 'epubcfi(/6/8!/4/2)', booknotes: notes };

    await useBookDataStore.getState().saveConfig(env, 'der', config, {} as never);

    const library = useLibraryStore.getState().library;
    expect(library.map((b) => b.hash)).toEqual(['der', 'src', 'other']);
    expect(library[0]).toMatchObject({ sourceBookId: 'B', noteCount: 1, highlightCount: 2, fraction: 0.42, curLocation: 'epubcfi(/6/8!/4/2)' });
    expect(library[1]).toMatchObject({ lastReadBookId: 'B', fraction: 0.42 });
    expect(library[1]).not.toHaveProperty('curLocation');
    expect(saved.der).toMatchObject({ fraction: 0.42, location: 'epubcfi(/6/8!/4/2)' });
    expect(saved.der!.progressUpdatedAt).toBeGreaterThan(0);
    // the source takes the fraction without a CFI
    expect(saved.src).toMatchObject({ fraction: 0.42, progressUpdatedAt: saved.der!.progressUpdatedAt });
    expect(saved.src).not.toHaveProperty('location');
  });

  test('a source book names itself as last read; without notes both counts are 0', async () => {
    useLibraryStore.setState({ library: [shelf({ hash: 'a', bookId: 'A', noteCount: 4, highlightCount: 3 })] });
    const { env, service } = fakeService();
    await useBookDataStore.getState().saveConfig(env, 'A', { updatedAt: 0, sideBar: null }, {} as never);
    expect(useLibraryStore.getState().library[0]).toMatchObject({ lastReadBookId: 'A', noteCount: 0, highlightCount: 0 });
    expect(service.loadBookConfig).not.toHaveBeenCalled();
  });

  test('an unknown key saves nothing', async () => {
    useLibraryStore.setState({ library: [shelf({ hash: 'a' })] });
    const { env, service } = fakeService();
    await useBookDataStore.getState().saveConfig(env, 'zzz', { updatedAt: 0, sideBar: null }, {} as never);
    expect(service.saveBookConfig).not.toHaveBeenCalled();
  });
});
