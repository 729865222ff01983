// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke, registerShutdownTask, resetApiSessionForTests, ShellEvents } from '@/core/bridge/index.ts';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing/index.ts';
import { entryBytes, formEntry, logName } from './entry.ts';
import {
  flushDiagnosticLogs,
  getLogTransportStatus,
  installLogTransport,
  resetLogTransportForTests,
} from './install.ts';
import type { LogLevel } from './levels.ts';
import { logger } from './logger.ts';
import { LogTransport, MAX_QUEUE_BYTES } from './transport.ts';

let shell: FakeShell;
beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  resetApiSessionForTests();
  resetLogTransportForTests();
});
afterEach(() => {
  vi.useRealTimers();
  shell.uninstall();
});

const filler = (level: LogLevel, i: number) => formEntry(level, 'test.fill', { i, pad: 'x'.repeat(7_000) });

describe('log entries', () => {
  it.each([
    ['sync.task_failed', 'sync', 'sync.task_failed'],
    ['weird name/with spaces', 'weird_name_with_spaces', 'weird_name_with_spaces'],
    ['', 'app', 'app'],
    ['a.' + 'b'.repeat(200), 'a', 'a.' + 'b'.repeat(126)],
  ])('names %j as module %j, event %j', (event, module, name) => {
    const entry = formEntry('info', event, {});
    expect([entry.module, entry.event]).toEqual([module, name]);
    expect(logName(name)).toBe(name);
  });

  it('sets operationId only for a UUID and never sets sessionId', () => {
    const id = crypto.randomUUID();
    expect(formEntry('info', 'a.b', { operationId: id })).toMatchObject({ operationId: id, source: 'frontend' });
    const other = formEntry('info', 'a.b', { operationId: 'op-1' });
    expect(other).not.toHaveProperty('operationId');
    expect(other.metadata).toEqual({ operationId: 'op-1' });
    expect(other).not.toHaveProperty('sessionId');
    expect(other.timestamp).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });
});

describe('eviction', () => {
  // Full: one more filler does not fit.
  const fill = (transport: LogTransport, level: LogLevel, from = 0) => {
    const size = entryBytes(filler(level, from)) + 1;
    for (let i = from; transport.queuedBytes + size <= MAX_QUEUE_BYTES; i++) transport.add(filler(level, i));
  };
  const firstIndex = (transport: LogTransport) => (transport as any).pending[0].entry.metadata.i;

  it.each([
    ['a new error evicts the oldest info', ['info'], 'error', { kept: true, firstIndex: 1 }],
    ['a new info is dropped when all are errors', ['error'], 'info', { kept: false, firstIndex: 0 }],
    ['a new warn evicts the oldest warn', ['warn'], 'warn', { kept: true, firstIndex: 1 }],
  ] as const)('%s', (_name, [level], incoming, expected) => {
    const transport = new LogTransport(async () => null);
    fill(transport, level);
    const before = transport.pendingCount;
    const kept = transport.add(filler(incoming, -1));
    expect(kept).toBe(expected.kept);
    expect(transport.queuedBytes).toBeLessThanOrEqual(MAX_QUEUE_BYTES);
    expect(firstIndex(transport)).toBe(expected.firstIndex);
    expect(transport.dropped).toBe(1);
    expect(transport.pendingCount).toBe(before);
  });

  it('prefers the oldest lower-level entry over an older equal one', () => {
    const transport = new LogTransport(async () => null);
    transport.add(filler('warn', 0));
    transport.add(filler('info', 1));
    fill(transport, 'warn', 2);
    transport.add(filler('warn', -1));
    const levels = (transport as any).pending.map((p: any) => p.entry.metadata.i);
    expect(levels[0]).toBe(0);
    expect(levels).not.toContain(1);
  });
});

describe('batches', () => {
  it('sends every entry in batches the shell accepts', async () => {
    const transport = new LogTransport((cmd, args) => invoke(cmd, args));
    const cjk = '漢字かなカナ한글'.repeat(60);
    const entries = [
      ...Array.from({ length: 3_000 }, (_, i) => formEntry('info', 'test.small', { i })),
      ...Array.from({ length: 150 }, (_, i) => formEntry('warn', 'test.cjk', { i, title: cjk, note2: cjk.slice(0, 200) })),
      formEntry('error', 'test.huge', { blob: 'y'.repeat(20 * 1024) }),
      formEntry('info', 'bad event name!', { ok: 1 }),
    ];
    for (const entry of entries) transport.add(entry);
    await transport.flush();

    expect(shell.refusedBatches).toEqual([]);
    const delivered = shell.logEntries();
    expect(delivered).toHaveLength(entries.length);
    expect(shell.logBatches.length).toBeGreaterThan(3);
    expect(delivered.find((e) => e.event === 'test.huge')!.metadata).toEqual({ truncated: true });
    expect(delivered.at(-1)!.event).toBe('bad_event_name_');
    expect(delivered.map((e) => e.metadata.i ?? null).slice(0, 3)).toEqual([0, 1, 2]);
    expect(transport.error).toBeNull();
  });

  it('drops and counts a refused batch and still delivers what follows', async () => {
    const transport = new LogTransport((cmd, args) => invoke(cmd, args));
    let refuse = true;
    shell.on('append_diagnostic_logs', (payload) => {
      if (refuse) {
        refuse = false;
        throw { code: 'LOG_INVALID_ENTRY', message: 'Diagnostic logging operation failed.', retryable: false };
      }
      return shell.acceptLogs(payload);
    });
    for (let i = 0; i < 3; i++) transport.add(formEntry('info', 'test.first', { i }));
    await transport.flush();
    transport.add(formEntry('info', 'test.later', {}));
    await transport.flush();
    expect(shell.logEntries().map((e) => e.event)).toEqual(['test.later']);
    expect(shell.logBatches[0]!.dropped).toBe(3);
    expect(transport.error).toBeNull();
  });

  it('keeps a batch whose delivery failed at the head and sends it first next time', async () => {
    const transport = new LogTransport((cmd, args) => invoke(cmd, args));
    shell.fail('append_diagnostic_logs', 'Command append_diagnostic_logs not found');
    transport.add(formEntry('info', 'test.a', {}));
    transport.add(formEntry('info', 'test.b', {}));
    await transport.flush();
    expect(transport.error).toBe('LOG_TRANSPORT_FAILED');
    expect(transport.pendingCount).toBe(2);

    shell.on('append_diagnostic_logs', shell.acceptLogs);
    transport.add(formEntry('info', 'test.c', {}));
    await transport.flush();
    expect(shell.logEntries().map((e) => e.event)).toEqual(['test.a', 'test.b', 'test.c']);
    expect(transport.error).toBeNull();
  });

  it('leaves entries added during a drain for the next flush, joining callers to the running one', async () => {
    let release!: () => void;
    shell.on('append_diagnostic_logs', async (payload) => {
      await new Promise<void>((r) => (release = r));
      return shell.acceptLogs(payload);
    });
    const transport = new LogTransport((cmd, args) => invoke(cmd, args));
    transport.add(formEntry('info', 'test.a', {}));
    const first = transport.flush();
    transport.add(formEntry('info', 'test.b', {}));
    expect(transport.flush()).toBe(first);
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release();
    await first;
    expect(shell.logEntries().map((e) => e.event)).toEqual(['test.a']);
    expect(transport.pendingCount).toBe(1);
  });
});

describe('installed transport', () => {
  it('does nothing outside the desktop web view', () => {
    shell.uninstall();
    const uninstall = installLogTransport();
    logger.info('test.outside', {});
    uninstall();
    expect(getLogTransportStatus()).toEqual({ dropped: 0, error: null });
  });

  it('records console calls by argument type only and restores the console', async () => {
    const original = console.log;
    const uninstall = installLogTransport();
    console.log('reader typed this', 3, null, new Error('boom'));
    console.debug('below the minimum');
    uninstall();
    expect(console.log).toBe(original);
    await vi.waitFor(() => expect(shell.logEntries().length).toBeGreaterThan(0));
    const [entry] = shell.logEntries().filter((e) => e.module === 'console');
    expect(entry).toMatchObject({ level: 'info', event: 'console.message' });
    expect(entry!.metadata.arguments.slice(0, 3)).toEqual([{ type: 'string' }, { type: 'number' }, { type: 'null' }]);
    expect(entry!.metadata.arguments[3]).toMatchObject({ name: 'Error', message: 'boom' });
    expect(JSON.stringify(shell.logEntries())).not.toContain('reader typed this');
    expect(shell.logEntries().some((e) => e.level === 'debug')).toBe(false);
  });

  it('logs uncaught errors and rejections under app, flushing at once', async () => {
    const uninstall = installLogTransport();
    window.dispatchEvent(new ErrorEvent('error', { error: new Error('at C:\\Users\\a\\b'), message: 'm' }));
    const rejection = new Event('unhandledrejection') as PromiseRejectionEvent;
    Object.assign(rejection, { reason: 'token=abc' });
    window.dispatchEvent(rejection);
    await vi.waitFor(() => expect(shell.logEntries()).toHaveLength(2));
    uninstall();
    expect(shell.logEntries().map((e) => [e.module, e.event, e.level])).toEqual([
      ['app', 'app.unhandled', 'error'],
      ['app', 'app.unhandledRejection', 'error'],
    ]);
    expect(shell.logEntries()[0]!.metadata.message).toBe('at [LOCAL_PATH]');
    expect(shell.logEntries()[1]!.metadata).toEqual({ reason: 'token=[REDACTED]' });
  });

  it('flushDiagnosticLogs fails with LOG_FLUSH_TIMEOUT when the shell does not answer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    shell.hang('append_diagnostic_logs');
    const uninstall = installLogTransport();
    logger.info('test.stuck', {});
    const result = flushDiagnosticLogs().catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(1_499);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toBe('LOG_FLUSH_TIMEOUT');
    uninstall();
  });

  it('answers the exit hand-shake within budget even when a shutdown task hangs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    const remove = registerShutdownTask(() => new Promise(() => {}));
    const uninstall = installLogTransport();
    await vi.advanceTimersByTimeAsync(0);
    logger.info('test.before_exit', {});
    shell.emit(ShellEvents.diagnosticFlush);
    await vi.advanceTimersByTimeAsync(699);
    expect(shell.callsOf('finish_diagnostic_shutdown')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(10);
    expect(shell.callsOf('finish_diagnostic_shutdown')).toHaveLength(1);
    expect(shell.logEntries().map((e) => e.event)).toEqual(['test.before_exit', 'app.shutdown.flush_started']);
    remove();
    uninstall();
  });

  it('finishes the hand-shake by 1.4 s when the shell takes no logs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
    shell.hang('append_diagnostic_logs');
    const remove = registerShutdownTask(() => new Promise((r) => setTimeout(r, 300)));
    const uninstall = installLogTransport();
    await vi.advanceTimersByTimeAsync(0);
    shell.emit(ShellEvents.diagnosticFlush);
    await vi.advanceTimersByTimeAsync(1_399);
    expect(shell.callsOf('finish_diagnostic_shutdown')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf('finish_diagnostic_shutdown')).toHaveLength(1);
    remove();
    uninstall();
  });

  it('retries a failed delivery on the 1 s interval only', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    shell.fail('append_diagnostic_logs', 'Command append_diagnostic_logs not found');
    const uninstall = installLogTransport();
    logger.error('test.failed_once', {});
    await vi.advanceTimersByTimeAsync(0);
    expect(getLogTransportStatus().error).toBe('LOG_TRANSPORT_FAILED');
    shell.on('append_diagnostic_logs', shell.acceptLogs);
    logger.error('test.while_failed', {});
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.logEntries()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(shell.logEntries().map((e) => e.event)).toEqual(['test.failed_once', 'test.while_failed']);
    expect(getLogTransportStatus().error).toBeNull();
    uninstall();
  });

  it('counts drops across batches in every later batch', async () => {
    const uninstall = installLogTransport();
    for (let i = 0; i < 200; i++) logger.warn('test.fill', { pad: 'x'.repeat(7_000), i });
    logger.info('test.after', {});
    await flushDiagnosticLogs();
    uninstall();
    const { dropped } = getLogTransportStatus();
    expect(shell.logBatches.at(-1)!.dropped).toBe(dropped);
    expect(shell.refusedBatches).toEqual([]);
  });
});
