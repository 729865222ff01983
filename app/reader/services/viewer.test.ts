// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appEventBus, AppEvents } from '@/core/events';
import { useLibraryStore } from '@/core/stores';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { flushAfterPaint } from './afterPaint.ts';
import { ReaderViewer } from './viewer.ts';

vi.mock('@/reader-engine/view', () => ({}));

// A view that opens at once and reports what the test tells it to.
class StandInView extends HTMLElement {
  renderer = document.createElement('div');
  lastLocation: Record<string, unknown> | null = null;
  book = { sections: [], toc: [] };
  isFixedLayout = false;
  async open() {}
  async goTo() {
    return true;
  }
  async goToFraction() {}
  addAnnotation() {}
  move(reason: string, fraction: number) {
    this.lastLocation = { cfi: `epubcfi(/6/4!/4/${fraction})`, fraction, location: { current: fraction * 10, total: 10 }, section: { current: 1, total: 3 } };
    // the view's own event comes first, from inside the renderer's
    this.dispatchEvent(new CustomEvent('relocate', { detail: this.lastLocation }));
    this.renderer.dispatchEvent(new CustomEvent('relocate', { detail: { reason } }));
  }
}
customElements.define('vox-view', StandInView);

const KEY = 'book-1';

async function openViewer() {
  const viewer = new ReaderViewer({
    bookKey: KEY,
    container: document.body,
    theme: () => ({}) as never,
    cache: { getCache: () => null, setCache: () => {} },
    onOpenSuccess: () => {},
    onOpenError: (error) => {
      throw error;
    },
  });
  await viewer.open();
  flushAfterPaint();
  return { viewer, view: document.querySelector('vox-view') as StandInView };
}

describe('the progress of a page move', () => {
  let configWrites: number;
  let changes: unknown[];
  let relocates: unknown[];
  const onChange = (e: { detail: unknown }) => void changes.push(e.detail);
  const onRelocate = (e: { detail: unknown }) => void relocates.push(e.detail);

  beforeEach(() => {
    document.body.replaceChildren();
    const book = { hash: KEY, bookId: 'b1', title: 'T', format: 'EPUB' };
    useLibraryStore.setState({ library: [book] as never });
    useBookDataStore.setState({ booksData: { [KEY]: { id: KEY, book, file: null, config: { updatedAt: 0 }, bookDoc: { sections: [], toc: [] } } } as never });
    useReaderStore.setState({
      viewStates: { [KEY]: { key: KEY, view: null, isPrimary: true, loading: false, error: null, progress: null, ribbonVisible: false, viewSettings: {} } },
    });
    configWrites = 0;
    changes = [];
    relocates = [];
    useBookDataStore.subscribe((now, before) => {
      if (now.booksData[KEY]?.config !== before.booksData[KEY]?.config) configWrites++;
    });
    appEventBus.on(AppEvents.bookProgressChange, onChange);
    appEventBus.on(AppEvents.relocate, onRelocate);
  });
  afterEach(() => {
    appEventBus.off(AppEvents.bookProgressChange, onChange);
    appEventBus.off(AppEvents.relocate, onRelocate);
  });

  test('waits for the moved page to be drawn, then writes the config once', async () => {
    const { view } = await openViewer();
    configWrites = 0;
    changes = [];
    relocates = [];
    view.move('page', 0.5);
    expect([configWrites, changes.length, relocates.length]).toEqual([0, 0, 0]);
    flushAfterPaint();
    expect(configWrites).toBe(1);
    const config = useBookDataStore.getState().getConfig(KEY)!;
    expect(config).toMatchObject({ fraction: 0.5, location: 'epubcfi(/6/4!/4/0.5)', progress: [6, 10] });
    expect(config.progressUpdatedAt).toBe(config.updatedAt);
    expect(useReaderStore.getState().getProgress(KEY)?.location).toBe('epubcfi(/6/4!/4/0.5)');
    expect(changes).toHaveLength(1);
    expect(relocates).toEqual([expect.objectContaining({ bookKey: KEY, reason: 'page' })]);
  });

  test('a move that writes nothing still shows its position; one left waiting is written when the book closes', async () => {
    const { viewer, view } = await openViewer();
    configWrites = 0;
    view.move('anchor', 0.25);
    flushAfterPaint();
    expect(configWrites).toBe(0);
    expect(useReaderStore.getState().getProgress(KEY)?.location).toBe('epubcfi(/6/4!/4/0.25)');
    view.move('page', 0.75);
    viewer.close();
    expect(useBookDataStore.getState().getConfig(KEY)?.fraction).toBe(0.75);
    expect(changes).toHaveLength(1);
  });

  test('without frames (a hidden window) the write still comes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame'] });
    try {
      const { view } = await openViewer();
      view.move('page', 0.5);
      await vi.advanceTimersByTimeAsync(200);
      expect(useBookDataStore.getState().getConfig(KEY)?.fraction).toBe(0.5);
    } finally {
      vi.useRealTimers();
    }
  });
});
