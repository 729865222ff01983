import { afterEach, expect, test, vi } from 'vitest';
import { appEventBus, AppEvents } from '@/core/events';
import { conversionAfter, listenReaderNotices, useNoticesStore } from './notices.ts';

afterEach(() => vi.useRealTimers());

test.each([
  ['a PDF conversion of this book', AppEvents.readerTransformStatusChange, { bookKey: 'k', type: 'pdf', percent: 40 }, { kind: 'pdf', percent: 40 }],
  ["another book's conversion", AppEvents.readerTransformStatusChange, { bookKey: 'other', type: 'pdf', percent: 40 }, undefined],
  ['the PDF percentage event', AppEvents.transformPercentChange, { percent: 12 }, { kind: 'pdf', percent: 12 }],
  ['the text layout event', AppEvents.txtTransformPercentChange, { percent: 55 }, { kind: 'txt', percent: 55 }],
  ['100 hides the line', AppEvents.transformPercentChange, { percent: 100 }, null],
  ['-1 hides the line', AppEvents.txtTransformPercentChange, { percent: -1 }, null],
])('%s', (_, event, detail, line) => expect(conversionAfter(event, detail, 'k')).toEqual(line));

test("a hint shows for its book until its timeout; a toast becomes the app's message", async () => {
  vi.useFakeTimers();
  const messages: unknown[] = [];
  const onMessage = (e: { detail: unknown }) => void messages.push(e.detail);
  appEventBus.on(AppEvents.globalMessage, onMessage);
  const stop = listenReaderNotices('k');
  await appEventBus.dispatch(AppEvents.hint, { message: 'elsewhere', bookKey: 'other' });
  expect(useNoticesStore.getState().hint).toBeNull();
  await appEventBus.dispatch(AppEvents.hint, { message: 'Saved', bookKey: 'k', timeout: 500 });
  expect(useNoticesStore.getState().hint).toBe('Saved');
  vi.advanceTimersByTime(499);
  expect(useNoticesStore.getState().hint).toBe('Saved');
  vi.advanceTimersByTime(1);
  expect(useNoticesStore.getState().hint).toBeNull();

  await appEventBus.dispatch(AppEvents.toast, { message: 'Done', type: 'success', className: 'c' });
  await appEventBus.dispatch(AppEvents.toast, { message: 'Plain', type: 'bogus', timeout: 1000 });
  expect(messages).toEqual([
    { msgType: 'success', content: 'Done', duration: 5, className: 'c' },
    { msgType: 'info', content: 'Plain', duration: 1 },
  ]);
  stop();
  appEventBus.off(AppEvents.globalMessage, onMessage);
});
