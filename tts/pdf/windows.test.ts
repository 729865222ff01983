import { describe, expect, it } from 'vitest';
import { failureAction } from './codes.ts';
import { errorOf, isErrorResult } from './results.ts';
import { ParseWindows, windowKey, windowOfPage } from './windows.ts';

describe('parse windows', () => {
  it.each([
    [6, 9, '6:8'],
    [7, 9, '6:8'],
    [8, 9, '6:8'],
    [0, 9, '0:2'],
    [3, 4, '3:3'],
    [4, null, '3:5'],
  ])('page %i of %s lies in window %s', (page, count, key) => {
    expect(windowKey(windowOfPage(page, count))).toBe(key);
  });

  it('keeps one request id per window until the task is forgotten', () => {
    let n = 0;
    const windows = new ParseWindows(() => `id-${++n}`);
    const w = windowOfPage(7, 9);
    expect(windows.requestIdOf(w)).toBe('id-1');
    expect(windows.requestIdOf(w)).toBe('id-1');
    windows.forget(w);
    expect(windows.requestIdOf(w)).toBe('id-2');
  });

  it('completes a window when all its pages are parsed, and counts only tasks without pages as idle', () => {
    const windows = new ParseWindows();
    const a = windows.recordTask('a', windowOfPage(0, 9));
    const b = windows.recordTask('b', windowOfPage(3, 9));
    windows.addParsedPages(b, [3]);
    expect(windows.idleTasks().map((t) => t.taskId)).toEqual(['a']);
    expect(windows.addParsedPages(a, [0, 1])).toBe(false);
    expect(windows.addParsedPages(a, [2, 9])).toBe(true);
    expect(windows.completed.has('0:2')).toBe(true);
  });
});

describe('the failure codes', () => {
  it.each([
    [{ code: 220040, message: 'x' }, 'error'],
    [{ code: 0, data: { status: 'failed' } }, 'error'],
    [{ code: 0, data: { data: { error_code: 'PDF_PARSE_TASK_FAILED' } } }, 'error'],
    [{ code: '220034' }, 'closed'],
    [{ code: 220041 }, 'closed'],
    [{ code: 220036 }, 'again'],
    [{ code: 0, data: { error_code: 'PDF_PARSE_LANGUAGE_UNAVAILABLE', status: 'failed' } }, 'again'],
    [{ code: 123 }, null],
  ])('%j → %s', (result, action) => {
    const e = errorOf(result);
    expect(isErrorResult(e)).toBe(true);
    expect(failureAction(e)).toBe(action);
  });

  it('does not take a success envelope for an error', () => {
    expect(isErrorResult(errorOf({ code: 0, data: { task_id: 't', status: 'done', stage: 'base' } }))).toBe(false);
  });
});
