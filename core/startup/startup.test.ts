// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setLogSink, type LogEntry } from '@/core/logging';
import { afterNextPaint } from './paint.ts';
import { startRenderer } from './renderer.tsx';
import { runStartupStep } from './steps.ts';

let entries: LogEntry[] = [];
beforeEach(() => {
  entries = [];
  setLogSink((entry) => entries.push(entry));
});
afterEach(() => setLogSink(undefined));

describe('start-up steps', () => {
  test('a step logs its start and completion under one operation id', async () => {
    await expect(runStartupStep('window.state', async () => 7)).resolves.toBe(7);
    expect(entries.map((entry) => entry.event)).toEqual(['app.startup.frontend_step_started', 'app.startup.frontend_step_completed']);
    expect(entries[0]!.operationId).toMatch(/^[0-9a-f-]{36}$/);
    expect(entries[1]!.operationId).toBe(entries[0]!.operationId);
    expect(entries[1]!.metadata).toMatchObject({ stage: 'window.state', elapsedMs: expect.any(Number) });
  });

  test('a failing step logs an error and passes the failure on', async () => {
    const failure = new Error('no region');
    await expect(runStartupStep('region.resolve', () => Promise.reject(failure))).rejects.toBe(failure);
    expect(entries[1]).toMatchObject({ level: 'error', event: 'app.startup.frontend_step_failed', metadata: { error: 'no region' } });
  });

  test('a region that cannot be resolved renders the failure', async () => {
    const hooks = {
      getRegion: () => Promise.reject(new Error('down')),
      configureRegion: vi.fn(),
      renderApp: vi.fn(),
      renderFailure: vi.fn(),
    };
    await startRenderer(hooks);
    expect(hooks.renderApp).not.toHaveBeenCalled();
    expect(hooks.renderFailure).toHaveBeenCalledTimes(1);
    expect(entries.map((entry) => entry.event)).toContain('app.region.initialize.failed');
  });
});

describe('afterNextPaint', () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] }));
  afterEach(() => vi.useRealTimers());

  test('runs once after two frames, or after 250 ms without frames, and can be cancelled', () => {
    const ran = vi.fn();
    afterNextPaint(ran);
    vi.advanceTimersToNextFrame();
    expect(ran).not.toHaveBeenCalled();
    vi.advanceTimersToNextFrame();
    expect(ran).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(300);
    expect(ran).toHaveBeenCalledTimes(1);

    const cancelled = vi.fn();
    afterNextPaint(cancelled)();
    vi.advanceTimersByTime(300);
    expect(cancelled).not.toHaveBeenCalled();
  });
});
