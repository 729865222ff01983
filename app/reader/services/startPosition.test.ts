import { describe, expect, test, vi } from 'vitest';
import { chooseStartPosition, showStartPosition, temporaryPositionOf, type StartTarget } from './startPosition.ts';

const CFI_A = 'epubcfi(/6/4!/4/2/1:0)';
const CFI_B = 'epubcfi(/6/8!/4/10/1:3)';

describe('the start mode', () => {
  test.each([
    ['equal fractions with a local CFI take the CFI', false, { fraction: 0.4, cfi: CFI_A, time: 10 }, { fraction: 0.4, cfi: CFI_B, time: 20 }, 'local-cfi', CFI_A],
    ['a newer remote fraction wins', false, { fraction: 0.1, cfi: CFI_A, time: 10 }, { fraction: 0.5, time: 20 }, 'remote-fraction', 0.5],
    ['an equal time lets the remote win', false, { fraction: 0.1, cfi: CFI_A, time: 20 }, { fraction: 0.5, time: 20 }, 'remote-fraction', 0.5],
    ['an older remote loses to the local CFI', false, { fraction: 0.1, cfi: CFI_A, time: 30 }, { fraction: 0.5, time: 20 }, 'local-cfi', CFI_A],
    ['a remote CFI without fraction', false, { time: 0 }, { cfi: CFI_B, time: 5 }, 'remote-cfi', CFI_B],
    ['a PDF ignores CFIs', true, { fraction: 0.3, cfi: CFI_A, time: 30 }, { cfi: CFI_B, time: 40 }, 'local-fraction', 0.3],
    ['a PDF with equal fractions goes by fraction', true, { fraction: 0.3, cfi: CFI_A, time: 1 }, { fraction: 0.3, time: 1 }, 'remote-fraction', 0.3],
    ['nothing stored starts the book', false, { time: 0 }, { time: 0 }, 'book-start', 0],
  ])('%s', (_, isPDF, local, remote, mode, target) => {
    const decision = chooseStartPosition({ isPDF, local, remote });
    expect(decision.mode).toBe(mode);
    expect(typeof target === 'string' ? decision.cfi : decision.fraction).toBe(target);
  });

  test('the fallback is the remote fraction when the remote counts, else the local one', () => {
    expect(chooseStartPosition({ isPDF: false, local: { fraction: 0.2, cfi: CFI_A, time: 9 }, remote: { fraction: 0.6, time: 1 } }).fallbackFraction).toBe(0.2);
    expect(chooseStartPosition({ isPDF: false, local: { fraction: 0.2, time: 1 }, remote: { fraction: 0.6, cfi: CFI_B, time: 9 } }).fallbackFraction).toBe(0.6);
  });
});

test('the one-shot position is found under the key, the hash or the id', () => {
  const cache = { h1: CFI_A, other: CFI_B, empty: '' };
  expect(temporaryPositionOf(cache, ['k', 'h1', 'b1'])).toEqual({ key: 'h1', cfi: CFI_A });
  expect(temporaryPositionOf(cache, ['empty', null])).toBeNull();
  expect(temporaryPositionOf(null, ['h1'])).toBeNull();
});

describe('showing the start', () => {
  const target = (resolves: boolean) => {
    const t = { goToCfi: vi.fn(async () => resolves), goToFraction: vi.fn(async () => {}), log: vi.fn() } satisfies StartTarget;
    return t;
  };

  test('an invalid stored CFI falls back to the fraction', async () => {
    const t = target(false);
    const decision = chooseStartPosition({ isPDF: false, local: { fraction: 0.3, cfi: CFI_A, time: 5 }, remote: { time: 0 } });
    expect(await showStartPosition(t, decision)).toBe('fallback-fraction');
    expect(t.goToFraction).toHaveBeenCalledWith(0.3);
    expect(t.log).toHaveBeenCalledWith('[reader position] the saved position is invalid, falling back', expect.anything());
  });

  test.each([
    ['a CFI whose fallback fraction is 0 goes to the start', { cfi: CFI_A, fraction: 0, time: 5 }, 'fallback-start'],
    ['an invalid fraction goes to the start', { fraction: 1.5, time: 5 }, 'fallback-start'],
  ])('%s', async (_, local, outcome) => {
    const t = target(false);
    expect(await showStartPosition(t, chooseStartPosition({ isPDF: false, local, remote: { time: 0 } }))).toBe(outcome);
    expect(t.goToFraction).toHaveBeenLastCalledWith(0);
  });

  test('a resolving CFI goes there and nowhere else', async () => {
    const t = target(true);
    expect(await showStartPosition(t, chooseStartPosition({ isPDF: false, local: { cfi: CFI_A, time: 1 }, remote: { time: 0 } }))).toBe('local-cfi');
    expect(t.goToCfi).toHaveBeenCalledWith(CFI_A);
    expect(t.goToFraction).not.toHaveBeenCalled();
  });
});
