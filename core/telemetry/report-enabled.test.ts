// @vitest-environment jsdom
// @vitest-environment-options {"url": "https://reader.folivox.example/library"}
import { afterAll, beforeAll, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { setLogSink } from '@/core/logging/index.ts';
import type * as Telemetry from './index.ts';

// The reporter's on-path, from a page host that reports, against the fake
// service's report route.
const base = inject('fakeServiceUrl');
let telemetry: typeof Telemetry;

async function reportsReceived(): Promise<Array<{ body: string; headers: Record<string, string> }>> {
  const log = (await (await fetch(`${base}/__fake/requests`)).json()) as Array<{ path: string; body: string; headers: Record<string, string> }>;
  return log.filter((r) => r.path === telemetry.REPORT_PATH);
}

beforeAll(async () => {
  vi.stubEnv('VITE_REPORT_BASE', base);
  setLogSink(() => {});
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  telemetry = await import('./index.ts');
});
afterAll(() => vi.unstubAllEnvs());
beforeEach(() => {
  telemetry.resetExceptionReporterForTests();
  localStorage.clear();
});

describe('the exception reporter on a reporting host', () => {
  it('sends a report at once as a form with the report record', async () => {
    telemetry.setReportContext({ user: () => ({ userId: 'u1', userType: 1 }), language: () => 'zh-CN' });
    const before = (await reportsReceived()).length;
    await expect(telemetry.reportBusinessExceptionNow('OPEN_BOOK_FAILED', { errorCode: 3 })).resolves.toBe(true);
    const received = (await reportsReceived()).slice(before);
    expect(received).toHaveLength(1);
    expect(received[0]!.headers['content-type']).toBe('application/x-www-form-urlencoded;charset=UTF-8');
    const [report] = JSON.parse(new URLSearchParams(received[0]!.body).get('log')!);
    expect(report).toMatchObject({
      useragent: { channel: 'pc' },
      device: { model: 'unknown', brand: 'unknown', arch: 'unknown' },
      userId: 'u1',
      userType: 100,
      lang: 'zh',
      eventType: 'OPEN_BOOK_FAILED',
      eventValue: { errorCode: 3 },
    });
    expect(report.deviceId).toMatch(/^pc-/);
    expect(localStorage.getItem(telemetry.PENDING_REPORTS_KEY)).toBeNull();
  });

  it('batches after 10 s, keeps failed reports saved and retries them after 30 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      await fetch(`${base}/__fake/scenario`, {
        method: 'POST',
        body: JSON.stringify({ rules: [{ method: 'POST', path: telemetry.REPORT_PATH, status: 200, body: { code: 500, success: false }, times: 1 }] }),
      });
      const first = telemetry.reportBusinessException('TTS_FAILED', {});
      const second = telemetry.reportBusinessException('TTS_FAILED', { n: 2 });
      await vi.advanceTimersByTimeAsync(0);
      expect(JSON.parse(localStorage.getItem(telemetry.PENDING_REPORTS_KEY)!)).toHaveLength(2);
      await vi.advanceTimersByTimeAsync(10_000);
      expect([await first, await second]).toEqual([false, false]);
      expect(JSON.parse(localStorage.getItem(telemetry.PENDING_REPORTS_KEY)!)).toHaveLength(2);

      const before = (await reportsReceived()).length;
      await vi.advanceTimersByTimeAsync(30_000);
      await vi.waitFor(() => expect(localStorage.getItem(telemetry.PENDING_REPORTS_KEY)).toBeNull());
      const received = (await reportsReceived()).slice(before);
      expect(JSON.parse(new URLSearchParams(received[0]!.body).get('log')!)).toHaveLength(2);
    } finally {
      vi.useRealTimers();
      await fetch(`${base}/__fake/scenario`, { method: 'POST', body: '{"rules":[]}' });
    }
  });
});
