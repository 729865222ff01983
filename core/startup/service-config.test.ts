// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, inject, it, vi } from 'vitest';
import { setLogSink, type LogEntry } from '@/core/logging/index.ts';
import { apiClientReady, setServiceTransport } from '@/core/net/index.ts';
import { loadServiceConfig, refreshServiceConfig, SYS_CONFIG_KEY, useServiceConfigStore } from './index.ts';

// A request that outlived its test would otherwise reach the next test's transport.
beforeAll(() => apiClientReady());

let logged: LogEntry[];
let transport: ReturnType<typeof vi.fn>;

beforeEach(() => {
  logged = [];
  setLogSink((entry) => logged.push(entry));
  transport = vi.fn();
  setServiceTransport(transport as never);
  localStorage.clear();
  useServiceConfigStore.setState({ multiRole: undefined, podcast: undefined });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  setLogSink(undefined);
  setServiceTransport(null);
  vi.restoreAllMocks();
});

describe('service configuration', () => {
  it('GET /api/configs through the service transport stores the data and the feature switches', async () => {
    const base = inject('fakeServiceUrl');
    transport.mockImplementation((input: string, init?: RequestInit) => fetch(new URL(input, base), init));
    await loadServiceConfig();
    expect(JSON.parse(localStorage.getItem(SYS_CONFIG_KEY)!)).toMatchObject({ multiRole: { enabled: true }, podcast: false });
    expect(useServiceConfigStore.getState()).toMatchObject({ multiRole: { enabled: true }, podcast: false });
    expect(transport.mock.calls[0]![1].headers['x-app-name']).toBe('dorezoriz');
  });

  const json = (body: unknown, status: number) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
  it.each([
    { name: 'a server error', answer: () => json({ error: 'x' }, 503), failure: { status: 503, errorCode: 'ERR_BAD_RESPONSE' } },
    { name: 'a business error', answer: () => json({ code: 500100, msg: 'busy' }, 200), failure: { status: null, errorCode: '500100' } },
    {
      name: 'an unreachable service',
      answer: () => Promise.reject(new TypeError('fetch https://svc.test/api/configs?token=secret-token failed')),
      failure: { status: null, errorCode: 'ERR_NETWORK' },
    },
  ])('a refresh that meets $name logs its status and code only, and keeps the stored values', async ({ answer, failure }) => {
    useServiceConfigStore.setState({ multiRole: true, podcast: true });
    transport.mockImplementation(answer);
    await expect(refreshServiceConfig()).resolves.toBeUndefined();
    const entries = logged.filter((e) => e.event === 'app.service_config.load_failed');
    expect(entries.map((e) => [e.level, e.metadata])).toEqual([['warn', failure]]);
    expect(JSON.stringify(entries)).not.toMatch(/secret-token|\?|svc\.test/);
    expect(useServiceConfigStore.getState()).toEqual({ multiRole: true, podcast: true });
  });
});
