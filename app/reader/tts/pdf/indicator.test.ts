import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PdfWaitingIndicator, type WaitingFacts } from './indicator.ts';

describe('the PDF waiting indicator', () => {
  let facts: WaitingFacts;
  let shown: string[];
  let indicator: PdfWaitingIndicator;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    facts = { listening: true, pageHasText: false, state: 'normal' };
    shown = [];
    indicator = new PdfWaitingIndicator(
      {
        showParsing: () => shown.push('parsing'),
        hideParsing: () => shown.push('hidden'),
        showError: (ms) => shown.push(`error ${ms}`),
        now: () => Date.now(),
        setTimer: (fn, ms) => {
          const id = setTimeout(fn, ms);
          return () => clearTimeout(id);
        },
      },
      () => facts,
    );
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('says the page is being parsed after 5 s of waiting and hides it when the page arrives', async () => {
    indicator.update();
    await vi.advanceTimersByTimeAsync(4999);
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(shown).toEqual(['parsing']);
    facts.pageHasText = true;
    indicator.update();
    expect(shown).toEqual(['parsing', 'hidden']);
  });

  it('shows nothing for a pending window or when read-aloud is off', async () => {
    facts.state = 'pending';
    indicator.update();
    await vi.advanceTimersByTimeAsync(20_000);
    facts = { listening: false, pageHasText: false, state: 'normal' };
    indicator.update();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(shown).toEqual([]);
  });

  it('shows a parse error for 3 s at most once every 10 s', async () => {
    facts.state = 'error';
    indicator.update();
    indicator.update();
    await vi.advanceTimersByTimeAsync(9000);
    indicator.update();
    expect(shown).toEqual(['error 3000']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(shown).toEqual(['error 3000', 'error 3000']);
  });
});
