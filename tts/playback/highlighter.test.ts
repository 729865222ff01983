// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TTSSentenceCache } from '../audio/sentenceCache.ts';
import { SentenceHighlighter, type HighlightView } from './highlighter.ts';

const doc = (body: string) => new DOMParser().parseFromString(`<html><body>${body}</body></html>`, 'text/html');

function setup(shownIndex: number) {
  const docs = [doc('<p>First chapter text. More of it.</p>'), doc('<p>Second chapter opens. It goes on.</p>')];
  const overlayer = { add: vi.fn(), remove: vi.fn() };
  let shown = shownIndex;
  const view: HighlightView = {
    book: { sections: docs.map((d) => ({ createDocument: async () => d })) },
    renderer: { getContents: () => [{ doc: docs[shown]!, index: shown, overlayer }] },
    goTo: vi.fn(async (target) => void (shown = typeof target === 'number' ? target : (target as { index: number }).index)),
  };
  let playRange: Range | null = null;
  const cursor = {
    getHighlightSection: () => 1,
    getHighlightTextOffset: () => 0,
    updateHighlightCursor: vi.fn(),
    resetHighlightBase: vi.fn(),
    getLastSentencePosition: () => null,
  };
  const highlighter = new SentenceHighlighter({
    view: () => view,
    textCursor: () => cursor as never,
    getPlayRange: () => playRange,
    setPlayRange: (range) => void (playRange = range),
    onSentenceHighlighted: vi.fn(),
    sleep: async () => {},
  });
  return { highlighter, view, overlayer, docs, cursor, playRange: () => playRange };
}

afterEach(() => TTSSentenceCache.clearSentenceArray());

describe('highlighting in another section', () => {
  it('goes to the reading section and draws there when the user is not browsing', async () => {
    const t = setup(0);
    TTSSentenceCache.setReadingSection(1);
    await t.highlighter.highlight('Second chapter opens.');
    expect(t.view.goTo).toHaveBeenCalledWith(1);
    expect(t.overlayer.add.mock.calls.map(([key, range]) => [key, String(range)])).toEqual([['tts-highlight', 'Second chapter opens']]);
    expect(t.cursor.updateHighlightCursor).toHaveBeenCalledWith('Second chapter opens.');
  });

  it('only remembers the sentence while the user browses elsewhere', async () => {
    const t = setup(0);
    TTSSentenceCache.setReadingSection(1);
    TTSSentenceCache.setUserBrowsing(true);
    await t.highlighter.highlight('Second chapter opens.');
    expect(t.view.goTo).not.toHaveBeenCalled();
    expect(t.overlayer.add).not.toHaveBeenCalled();
    expect(t.playRange()?.toString()).toBe('Second chapter opens');
    expect(t.playRange()?.startContainer.ownerDocument).toBe(t.docs[1]);
  });

  it('swallows one highlight after a skip', async () => {
    const t = setup(1);
    t.highlighter.skipNext();
    await t.highlighter.highlight('Second chapter opens.');
    expect(t.overlayer.add).not.toHaveBeenCalled();
    await t.highlighter.highlight('Second chapter opens.');
    expect(t.overlayer.add).toHaveBeenCalledTimes(1);
  });
});
