// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createFakeShell, type FakeShell } from '@/core/bridge/testing/index.ts';
import { installLogTransport, invokeNative, resetLogTransportForTests, setLogSink, type LogEntry } from './index.ts';

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
let shell: FakeShell;
let logged: LogEntry[];

beforeEach(() => {
  shell = createFakeShell();
  shell.install(window);
  logged = [];
  setLogSink((entry) => logged.push(entry));
});

afterEach(() => {
  setLogSink(undefined);
  shell.uninstall();
});

describe('invokeNative', () => {
  it('sends an operation id and logs the start and success under the category', async () => {
    shell.answer('get_auth_state', { state: 'guest' });
    await expect(invokeNative('get_auth_state')).resolves.toEqual({ state: 'guest' });
    const [call] = shell.callsOf('get_auth_state');
    expect(call!.payload.operationId).toMatch(UUID);
    expect(logged.map((e) => [e.level, e.module, e.event, (e.metadata as any).status])).toEqual([
      ['info', 'auth', 'auth.get_auth_state', 'started'],
      ['info', 'auth', 'auth.get_auth_state', 'succeeded'],
    ]);
    expect(logged.every((e) => e.operationId === call!.payload.operationId)).toBe(true);
    expect(Number.isInteger((logged[1]!.metadata as any).elapsedMs)).toBe(true);
  });

  it.each([
    ['a text code', { code: 'AUTH_FAILED', message: 'x', retryable: false }, 'AUTH_FAILED'],
    ['a numeric code', { code: 500, message: 'x' }, 'NATIVE_COMMAND_FAILED'],
    ['a plain-text refusal', 'Command start_desktop_auth not allowed by ACL', 'NATIVE_COMMAND_FAILED'],
  ])('logs a failure with %s and rethrows it unchanged', async (_name, failure, errorCode) => {
    shell.fail('start_desktop_auth', failure);
    await expect(invokeNative('start_desktop_auth')).rejects.toBe(failure);
    const last = logged.at(-1)!;
    expect(last.level).toBe('error');
    expect(last.event).toBe('auth.start_desktop_auth');
    expect(last.metadata).toMatchObject({ status: 'failed', errorCode });
  });

  it.each([
    ['an uncategorised command', 'get_service_region', { a: 1 }],
    ['array arguments', 'get_auth_state', [1, 2]],
    ['byte arguments', 'get_auth_state', new Uint8Array([1, 2])],
  ])('passes %s to the plain call', async (_name, cmd, args) => {
    shell.answer(cmd, null);
    await invokeNative(cmd, args as any);
    expect(shell.callsOf(cmd)[0]!.payload).not.toHaveProperty('operationId');
    expect(logged).toEqual([]);
  });

  it('hands the log buffer to the shell before an install', async () => {
    setLogSink(undefined);
    resetLogTransportForTests();
    const uninstall = installLogTransport();
    try {
      shell.answer('install_update', null);
      await invokeNative('install_update');
      const order = shell.calls.map((c) => c.cmd).filter((c) => c !== 'event:listen');
      expect(order.slice(0, 2)).toEqual(['append_diagnostic_logs', 'install_update']);
      expect(shell.logEntries()[0]).toMatchObject({ event: 'update.install_update', metadata: { status: 'started' } });
    } finally {
      uninstall();
    }
  });
});
