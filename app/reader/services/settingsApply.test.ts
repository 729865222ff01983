import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { useSettingsStore } from '@/core/stores';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { applyPdfModeChange, applyViewSettingsChange, createDebouncer, flushViewSettingsSaves } from './settingsApply.ts';
import { createTitleClickCounter } from './titleClicks.ts';
import { layoutDiffersFromDefaults, LAYOUT_DEFAULTS } from './layoutDefaults.ts';

const env = { getAppService: async () => ({}) as never };

function openBooks(keys: { key: string; pdf?: boolean }[]) {
  const viewStates: Record<string, unknown> = {};
  const booksData: Record<string, unknown> = {};
  for (const { key, pdf } of keys) {
    viewStates[key] = { key, view: null, isPrimary: true, loading: false, error: null, progress: null, ribbonVisible: false, viewSettings: { defaultFontSize: 16, scrolled: !!pdf, maxColumnCount: 1 } };
    booksData[key] = { book: { hash: key }, config: { updatedAt: 0, viewSettings: {}, pdfViewSettings: { scrolled: true } }, bookDoc: { isPDF: !!pdf } };
  }
  useReaderStore.setState({ viewStates: viewStates as never });
  useBookDataStore.setState({ booksData: booksData as never });
}

describe('applying view settings', () => {
  let saveSettings: ReturnType<typeof vi.fn>;
  let saveConfig: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    vi.useFakeTimers();
    saveSettings = vi.fn(async () => {});
    saveConfig = vi.fn(async () => {});
    useSettingsStore.setState({
      settings: { globalViewSettings: { defaultFontSize: 16, gapPercentSingle: 5 }, globalPdfViewSettings: { scrolled: true, maxColumnCount: 1 }, globalReadSettings: {} } as never,
      isFontLayoutSettingsGlobal: true,
      saveSettings: saveSettings as never,
    });
    useBookDataStore.setState({ saveConfig: saveConfig as never });
  });
  afterEach(() => {
    flushViewSettingsSaves();
    vi.useRealTimers();
  });

  test('a global font-size change re-styles every open book and saves once 400 ms after the last change', () => {
    openBooks([{ key: 'a' }, { key: 'b' }, { key: 'p', pdf: true }]);
    for (const size of [18, 20, 22]) {
      applyViewSettingsChange(env, 'a', { defaultFontSize: size });
      vi.advanceTimersByTime(300);
    }
    for (const key of ['a', 'b', 'p']) expect(useReaderStore.getState().getViewSettings(key)?.defaultFontSize).toBe(22);
    expect(useReaderStore.getState().getViewSettings('p')).toMatchObject({ scrolled: true, zoomLevel: 100 });
    expect(saveSettings).not.toHaveBeenCalled();
    vi.advanceTimersByTime(99);
    expect(saveSettings).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(saveSettings).toHaveBeenCalledTimes(1);
    expect(saveSettings.mock.calls[0]![1].globalViewSettings.defaultFontSize).toBe(22);
    expect(saveConfig).toHaveBeenCalledTimes(3);
    const configs = Object.fromEntries(saveConfig.mock.calls.map((c) => [c[1], c[2]]));
    expect(configs.a.viewSettings.defaultFontSize).toBe(22);
    expect(configs.a.pdfViewSettings).toBeUndefined();
    expect(configs.p.pdfViewSettings).toEqual({ scrolled: true });
    vi.advanceTimersByTime(2000);
    expect(saveSettings).toHaveBeenCalledTimes(1);
  });

  test('a book-only change stays in that book; a PDF book keeps its mode out of the saved view settings', () => {
    useSettingsStore.setState({ isFontLayoutSettingsGlobal: false });
    openBooks([{ key: 'a' }, { key: 'p', pdf: true }]);
    applyViewSettingsChange(env, 'p', { lineHeight: 2 });
    expect(useReaderStore.getState().getViewSettings('a')?.lineHeight).toBeUndefined();
    vi.advanceTimersByTime(400);
    expect(saveSettings).not.toHaveBeenCalled();
    expect(saveConfig).toHaveBeenCalledTimes(1);
    const saved = saveConfig.mock.calls[0]![2];
    expect(saved.viewSettings.lineHeight).toBe(2);
    expect(saved.viewSettings).not.toHaveProperty('scrolled');
    expect(saved.viewSettings).not.toHaveProperty('maxColumnCount');
  });

  test('a PDF page-mode change goes to the PDF settings at zoom 100', () => {
    openBooks([{ key: 'a' }, { key: 'p', pdf: true }]);
    applyPdfModeChange(env, 'p', { scrolled: false, maxColumnCount: 2 });
    expect(useReaderStore.getState().getViewSettings('p')).toMatchObject({ scrolled: false, maxColumnCount: 2, zoomLevel: 100 });
    expect(useReaderStore.getState().getViewSettings('a')).toMatchObject({ scrolled: false, maxColumnCount: 1 });
    expect((useSettingsStore.getState().settings as { globalPdfViewSettings: unknown }).globalPdfViewSettings).toEqual({ scrolled: false, maxColumnCount: 2 });
  });
});

test('the debouncer runs the last call once, and everything waiting on flush', () => {
  vi.useFakeTimers();
  const runs: string[] = [];
  const d = createDebouncer(400);
  d.schedule('x', () => runs.push('x1'));
  d.schedule('x', () => runs.push('x2'));
  d.schedule('y', () => runs.push('y'));
  vi.advanceTimersByTime(400);
  expect(runs).toEqual(['x2', 'y']);
  d.schedule('x', () => runs.push('x3'));
  d.flush();
  expect(runs).toEqual(['x2', 'y', 'x3']);
  vi.useRealTimers();
});

test.each([
  ['20 quick clicks show the switch', Array(20).fill(100), true],
  ['19 are not enough', Array(19).fill(100), false],
  ['a pause of 1500 ms starts the count again', [...Array(10).fill(100), 1500, ...Array(10).fill(100)], false],
])('hidden switch: %s', (_, gaps, shown) => {
  let t = 0;
  const counter = createTitleClickCounter(() => t);
  let result = false;
  for (const gap of gaps) {
    t += gap;
    result = counter.click();
  }
  expect(result).toBe(shown);
});

test('the layout reset is enabled only away from the defaults', () => {
  expect(layoutDiffersFromDefaults({})).toBe(false);
  expect(layoutDiffersFromDefaults({ ...LAYOUT_DEFAULTS })).toBe(false);
  expect(layoutDiffersFromDefaults({ gapPercentDouble: 8 })).toBe(true);
  expect(layoutDiffersFromDefaults({ overrideLayout: true })).toBe(true);
});
