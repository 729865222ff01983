// The shell's request context pointing the page's service calls at the fake
// service, as the shell answers `get_webview_request_context`.
import type { FakeAnswer } from './fake-shell.ts';

export function serviceContextAnswer(baseUrl: string, options: { account: boolean; token: string }): FakeAnswer {
  return {
    value: {
      refreshAfter: Date.now() + 24 * 3_600_000,
      baseUrl,
      headers: { 'x-token': options.token, 'x-os': 'linux/6' },
      credentialVersion: 'v1',
      account: options.account,
    },
  };
}
