// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { i18nReady } from '@/core/i18n';
import { setLogSink, type LogEntry } from '@/core/logging';
import { RouteLoadingOverlay, startRouteLoading } from '@/core/router';
import { ErrorBoundary } from './ErrorScreens.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
let entries: LogEntry[];

beforeEach(async () => {
  await i18nReady;
  entries = [];
  setLogSink((entry) => entries.push(entry));
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  setLogSink(undefined);
});

describe('ErrorBoundary', () => {
  function Broken(): never {
    throw new Error('render failed');
  }

  test('a failing render logs the failure and shows the fatal screen', async () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    await act(async () => root.render(<ErrorBoundary><Broken /></ErrorBoundary>));
    quiet.mockRestore();
    expect(container.querySelector('[role="alert"] h1')?.textContent).toBe('The app cannot be displayed right now');
    const failure = entries.find((entry) => entry.event === 'app.render.failed');
    expect(failure?.metadata).toMatchObject({ error: 'render failed', componentStack: expect.any(String) });
    expect(entries.map((entry) => entry.event)).toContain('app.startup.error_screen_committed');
  });
});

describe('RouteLoadingOverlay', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    window.history.replaceState(null, '', '/library');
  });
  afterEach(() => vi.useRealTimers());

  const overlay = () => container.querySelector('[data-testid="route-loading-overlay"]');

  test('shows after a second for a load outside the library and hides at the latest after 15 s', async () => {
    await act(async () => root.render(<RouteLoadingOverlay />));
    await act(async () => startRouteLoading('/reader?ids=1'));
    await act(async () => vi.advanceTimersByTime(999));
    expect(overlay()).toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(overlay()?.textContent).toBe('Loading...');
    await act(async () => vi.advanceTimersByTime(14_000));
    expect(overlay()).toBeNull();
  });

  test('a change of path or a history move hides it', async () => {
    await act(async () => root.render(<RouteLoadingOverlay />));
    await act(async () => startRouteLoading('/reader'));
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(overlay()).not.toBeNull();
    await act(async () => {
      window.history.pushState(null, '', '/reader');
      window.dispatchEvent(new Event('folivox:navigation'));
    });
    expect(overlay()).toBeNull();
    await act(async () => startRouteLoading('/contactus'));
    await act(async () => vi.advanceTimersByTime(1_000));
    await act(async () => window.dispatchEvent(new PopStateEvent('popstate')));
    expect(overlay()).toBeNull();
  });
});
