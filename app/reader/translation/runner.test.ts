// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BookTranslation } from '@/core/appService';
import { resetInFlightForTests, TranslationRunner, type RunnerDeps } from './runner.ts';

const LONG = 'x'.repeat(5001);

function page(doc: Document) {
  doc.body.innerHTML = `<p id="a">The first <em>bright</em> paragraph.</p><p>[12]</p><p>${LONG}</p><p>(see 12) is fine.</p><p>After the page one.</p><p>After the page two.</p>`;
  const range = doc.createRange();
  range.setStart(doc.body.children[0]!.firstChild!, 0);
  range.setEnd(doc.body.children[3]!.firstChild!, 3);
  return range;
}

function setup(over: Partial<RunnerDeps> = {}) {
  const store: BookTranslation = { hash: 'h', books: [], translations: {}, createTime: 0, updateTime: 0 };
  const timers: (() => void)[] = [];
  const sent: string[][] = [];
  const deps: RunnerDeps = {
    settings: async () => ({ translateEnabled: true, targetLanguage: 'ar', sourceLanguage: 'en', uploadStatus: 'uploaded', hasRecord: true }),
    book: () => ({ hash: 'h', bookId: 'b', format: 'EPUB' }),
    bookLanguage: () => 'en',
    readerOpen: () => true,
    scrolled: () => false,
    cfiOf: (_i, el) => `/6/2!/4/${[...el.parentElement!.children].indexOf(el) * 2 + 2}`,
    elementOf: () => null,
    readTranslations: async () => store,
    saveParagraph: async (_h, cfi, segmentId, html, language, snippet) => {
      store.translations[cfi] = { segmentId, originalText: snippet, createTime: 1, updateTime: 1, translation: { ...store.translations[cfi]?.translation, [language]: html } };
    },
    saveBookRef: async () => {},
    translate: vi.fn<RunnerDeps['translate']>(async (paras) => {
      sent.push(paras.map((p) => p.text));
      return paras.map((p) => ({ cfi: p.cfi, translation: `AR:${p.text}` }));
    }),
    dispatch: vi.fn(),
    countWords: (t) => t.split(/\s+/).filter(Boolean).length,
    retryLabel: () => 'Retry',
    setTimer: (run) => timers.push(run),
    clearTimer: () => {},
    ...over,
  };
  return { deps, store, timers, sent };
}

beforeEach(() => resetInFlightForTests());
afterEach(() => vi.restoreAllMocks());

describe('whole-book translation runs', () => {
  it('sends visible and preloaded paragraphs after the pause, never a note or a 5001-character one, and inserts answers', async () => {
    const { deps, timers, sent, store } = setup();
    const runner = new TranslationRunner('k', deps);
    const range = page(document);
    await runner.onRelocate({ range, index: 0 });
    expect(deps.translate).not.toHaveBeenCalled();
    timers.at(-1)!();
    await vi.waitFor(() => expect(document.querySelectorAll('span[data-translation="yes"]').length).toBe(4));
    const texts = sent.flat();
    expect(texts).toContain('The first [[FMT_1]]bright[[/FMT_1]] paragraph.');
    expect(texts).toContain('(see 12) is fine.');
    expect(texts).toContain('After the page one.');
    expect(texts.some((t) => t === '[12]' || t.length > 5000)).toBe(false);
    const first = document.getElementById('a')!;
    expect(first.querySelector('br[data-translation="yes"]')?.getAttribute('data-translation-lang')).toBe('ar');
    const wrapper = first.querySelector('span[data-translation="yes"]')!;
    expect([wrapper.getAttribute('dir'), wrapper.getAttribute('lang'), wrapper.innerHTML]).toEqual(['rtl', 'ar', 'AR:The first <em>bright</em> paragraph.']);
    expect(store.translations['/6/2!/4/2']?.translation.ar).toBe('AR:The first <em>bright</em> paragraph.');
    expect(deps.dispatch).toHaveBeenCalledWith('book-translation-section-updated', { hash: 'h', sectionIndex: 0 });

    // The section again: stored translations come back without a request, once.
    const range2 = page(document);
    const calls = vi.mocked(deps.translate).mock.calls.length;
    await runner.onRelocate({ range: range2, index: 0 });
    await runner.onRelocate({ range: range2, index: 0 });
    expect(document.getElementById('a')!.querySelectorAll('br[data-translation="yes"]').length).toBe(1);
    timers.at(-1)!();
    await Promise.resolve();
    expect(vi.mocked(deps.translate).mock.calls.length).toBe(calls);
  });

  it('two failures leave Retry on visible paragraphs only, and Retry translates that paragraph', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failing = vi.fn<RunnerDeps['translate']>().mockRejectedValue(new Error('down'));
    const { deps, timers } = setup({ translate: failing });
    const runner = new TranslationRunner('k', deps);
    await runner.onRelocate({ range: page(document), index: 0 });
    timers.at(-1)!();
    await vi.waitFor(() => expect(document.querySelectorAll('[data-translation-retry="yes"]').length).toBe(2));
    expect(document.querySelectorAll('[data-translation-loading="yes"]').length).toBe(0);
    const preload = document.body.children[4]!;
    expect(preload.querySelector('[data-translation-retry]')).toBeNull();
    failing.mockImplementation(async (paras) => paras.map((p) => ({ cfi: p.cfi, translation: 'AR' })));
    (document.getElementById('a')!.querySelector('[data-translation-retry]') as HTMLElement).click();
    await vi.waitFor(() => expect(document.getElementById('a')!.querySelector('span[data-translation="yes"]')?.textContent).toBe('AR'));
    expect(document.getElementById('a')!.querySelector('[data-translation-retry]')).toBeNull();
  });

  it('a later page change postpones the run; run-now sends at once; same languages send nothing', async () => {
    const { deps, timers } = setup();
    const runner = new TranslationRunner('k', deps);
    const range = page(document);
    await runner.onRelocate({ range, index: 0 });
    await runner.onRelocate({ range, index: 0 });
    expect(deps.translate).not.toHaveBeenCalled();
    await runner.runNow();
    expect(deps.translate).toHaveBeenCalled();
    const same = setup({ settings: async () => ({ translateEnabled: true, targetLanguage: 'en', sourceLanguage: 'en-GB', uploadStatus: 'uploaded', hasRecord: true }) });
    const quiet = new TranslationRunner('k2', same.deps);
    await quiet.onRelocate({ range: page(document), index: 0 });
    await quiet.runNow();
    expect(same.deps.translate).not.toHaveBeenCalled();
    void timers;
  });
});
