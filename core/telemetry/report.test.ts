// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setLogSink, type LogEntry } from '@/core/logging/index.ts';
import { createFakeShell } from '@/core/bridge/testing/index.ts';
import { resetRegionForTests } from '@/core/env/index.ts';
import { collectNetworkInfo, normalizeError, reportBusinessException } from './index.ts';

let logged: LogEntry[];
beforeEach(() => {
  logged = [];
  setLogSink((entry) => logged.push(entry));
  resetRegionForTests();
  // Modules loaded beside the reporter keep their own keys (the language, say).
  localStorage.clear();
});
afterEach(() => {
  setLogSink(undefined);
  vi.unstubAllEnvs();
  vi.restoreAllMocks();
});

describe('business exceptions in the desktop web view', () => {
  it('are logged and never sent', async () => {
    vi.stubEnv('VITE_REPORT_BASE', 'https://127.0.0.1:9');
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    const shell = createFakeShell();
    shell.install(window);
    try {
      await expect(reportBusinessException('REQ_FAILED', { errorCode: 500 })).resolves.toBe(false);
    } finally {
      shell.uninstall();
    }
    expect(logged).toMatchObject([
      { level: 'error', module: 'app', event: 'app.business_exception', metadata: { eventType: 'REQ_FAILED', errorCode: 500 } },
    ]);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect(shell.calls).toEqual([]);
    expect(localStorage.length).toBe(0);
  });

  it.each([
    ['lower case', 'req_failed', { errorCode: 1 }, { eventType: 'UNKNOWN', errorCode: 1 }],
    ['spaces', 'REQ FAILED', {}, { eventType: 'UNKNOWN' }],
    ['too long', 'A'.repeat(65), {}, { eventType: 'UNKNOWN' }],
    ['a text code', 'TTS_FAILED', { errorCode: 'E1' }, { eventType: 'TTS_FAILED' }],
  ])('log a type with %s as the metadata says', async (_name, type, details, metadata) => {
    await reportBusinessException(type, details);
    expect(logged[0]!.metadata).toEqual(metadata);
  });
});

describe('normalizeError', () => {
  it.each([
    [{ response: { status: 502 } }, { errorCode: 502, errorMsg: 'Unknown error' }],
    [{ code: 'E_X', message: 'broken' }, { errorCode: 'E_X', errorMsg: 'broken' }],
    [{ errorCode: 7, errorMsg: 'first', code: 'no' }, { errorCode: 7, errorMsg: 'first' }],
    [{ response: { status: 400, data: { code: 210002, msg: 'bad' } } }, { errorCode: 210002, errorMsg: 'bad' }],
    [{ status: 404, reason: 'gone' }, { errorCode: 404, errorMsg: 'gone' }],
    [null, { errorCode: 'UNKNOWN', errorMsg: 'Unknown error' }],
  ])('%j', (input, expected) => {
    expect(normalizeError(input)).toEqual(expected);
  });
});

describe('collectNetworkInfo', () => {
  it('works without navigator.connection and probes nothing without a target', async () => {
    const shell = createFakeShell().answer('get_service_region', { region: 'CN' });
    shell.install(window);
    const fetchSpy = vi.spyOn(globalThis, 'fetch');
    vi.spyOn(console, 'info').mockImplementation(() => {});
    try {
      expect(await collectNetworkInfo()).toEqual({
        vpn: false,
        netStatus: 'online',
        pingTime: null,
        region: 'CN',
        networkDetail: { online: true },
      });
    } finally {
      shell.uninstall();
    }
    expect(fetchSpy).not.toHaveBeenCalled();
  });

  it('probes the region target and reads the connection when there is one', async () => {
    vi.stubEnv('VITE_PROBE_TARGET_GLOBAL', 'https://probe.example/generate_204');
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response(null, { status: 204 }));
    vi.spyOn(console, 'info').mockImplementation(() => {});
    Object.defineProperty(navigator, 'connection', { value: { type: 'cellular', effectiveType: '4g', rtt: 50 }, configurable: true });
    try {
      const info = await collectNetworkInfo();
      expect(info).toMatchObject({
        netStatus: '4g',
        region: 'unknown',
        networkDetail: { type: 'cellular', effectiveType: '4g', rtt: 50, online: true },
        pingTime: { pingTarget: 'probe.example', success: true, status: 204 },
      });
      expect(info.pingTime!.pingTime).toMatch(/^\d+ms$/);
      const [url, init] = fetchSpy.mock.calls[0]! as [URL, RequestInit];
      expect(url.searchParams.get('tts_ping')).toMatch(/^\d+$/);
      expect(init).toMatchObject({ mode: 'no-cors', cache: 'no-store' });
    } finally {
      delete (navigator as { connection?: unknown }).connection;
    }
  });
});
