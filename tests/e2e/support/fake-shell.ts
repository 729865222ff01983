// The shell's page object for browser tests: installed with playwright's
// addInitScript before the app's scripts, so the front end finds the same
// `window.__FOLIVOX_INTERNALS__` members as in the web view. Answers are
// scripted per test (values, errors, delays, bytes, no answer at all); every
// call is recorded and tests emit events through `window.__fakeShell`.
// installFakeShell runs inside the page: it must not use anything outside
// its own body. Log batches are checked with the shell's rules of the core's
// test equipment (`window.__folivoxLogRules`, put there before it) and a
// refused batch is answered as the shell would.

export interface FakeAnswer {
  value?: unknown;
  error?: unknown;
  bytes?: number[];
  delayMs?: number;
  hang?: boolean;
  /** The answer from the next call on. */
  then?: FakeAnswer;
}

export interface FakeShellScript {
  answers?: Record<string, FakeAnswer>;
}

export interface RecordedCall {
  cmd: string;
  payload: unknown;
  at: number;
}

/** A call of any document of the tab, kept across page loads. */
export interface HistoryEntry {
  cmd: string;
  payload: unknown;
  page: string;
}

export interface FakeShellHandle {
  calls: RecordedCall[];
  history(): HistoryEntry[];
  refused: Array<{ payload: unknown; reason: string }>;
  answer(cmd: string, answer: FakeAnswer): void;
  emit(event: string, payload: unknown): void;
  logEntries(): Array<{ event: string; level: string; metadata: Record<string, unknown> }>;
}

export const DEFAULT_REGION = {
  environment: 'production',
  region: 'GLOBAL',
  base: 'https://service.folivox.invalid',
  source: 'default',
  ttsEndpoints: [],
};

export function installFakeShell(script: FakeShellScript, region: unknown): void {
  // The shell's summary of the guest profile, unless a test says otherwise.
  const guest = {
    status: 'idle',
    profile: { id: 'profile-1', kind: 'anonymous', accountId: null, displayName: null, createdAt: 1, updatedAt: 1, lastActivatedAt: 1 },
    accountId: null,
    displayName: null,
    accessExpiresAt: null,
    error: null,
  };
  const defaults: Record<string, unknown> = {
    ensure_desktop_guest: guest,
    get_auth_state: guest,
    get_pending_logout: null,
    acknowledge_logout: null,
    desktop_window_state: { platform: 'windows', effects: false, generation: 0 },
    desktop_ui_ready: null,
    desktop_menu_language: null,
    get_service_region: region,
    get_api_session: { database: 'AppFileSystem', generation: 0, profileId: 'profile-1' },
    get_telemetry_device: { arch: 'x86_64', deviceId: '00000000-0000-4000-8000-000000000000', osType: 'windows', osVersion: '10', version: '1.1.0' },
    get_diagnostic_log_status: { sessionId: 's', dropped: 0, frontendDropped: 0, error: null, enabled: true },
    append_diagnostic_logs: null,
    finish_diagnostic_shutdown: null,
    'app:version': '1.1.0',
    'opener:open_url': null,
    'window:is_fullscreen': false,
    'window:is_maximized': false,
    'window:is_focused': true,
    'window:set_theme': null,
    'window:start_dragging': null,
    'window:toggle_maximize': null,
    'window:minimize': null,
    'window:close': null,
    'event:unlisten': null,
  };
  type Answer = { value?: unknown; error?: unknown; bytes?: number[]; delayMs?: number; hang?: boolean; then?: Answer };
  const answers: Record<string, Answer> = { ...(script.answers ?? {}) };
  const take = (key: string) => {
    const answer = answers[key]!;
    if (answer.then) answers[key] = answer.then;
    return answer;
  };
  const callbacks = new Map<number, { fn: (data: unknown) => void; once: boolean }>();
  const listeners = new Map<number, { event: string; handler: number }>();
  const calls: Array<{ cmd: string; payload: unknown; at: number }> = [];
  const refused: Array<{ payload: unknown; reason: string }> = [];
  type Verdict = { ok: boolean; code?: string; reason?: string; argumentError?: string };
  const rules = (window as unknown as { __folivoxLogRules?: { checkLogBatch(payload: unknown): Verdict } }).__folivoxLogRules;
  let nextListener = 1;

  const transformCallback = (fn: (data: unknown) => void, once = false) => {
    let id = 0;
    while (id === 0 || callbacks.has(id)) id = crypto.getRandomValues(new Uint32Array(1))[0]!;
    callbacks.set(id, { fn, once });
    return id;
  };
  const runCallback = (id: number, data: unknown) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(data);
  };
  // Payloads cross the real transport as JSON text.
  const copy = (value: unknown) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

  // Like the shell, the calls and the pending logout outlive a page load.
  const HISTORY_KEY = '__fakeShellHistory';
  const history = (): Array<{ cmd: string; payload: unknown; page: string }> =>
    JSON.parse(sessionStorage.getItem(HISTORY_KEY) ?? '[]');
  const remember = (cmd: string, payload: unknown) => {
    if (cmd === 'append_diagnostic_logs') return;
    const page = location.pathname + location.search;
    sessionStorage.setItem(HISTORY_KEY, JSON.stringify([...history(), { cmd, payload, page }]));
  };

  const answerOf = (cmd: string, payload: Record<string, unknown>) => {
    if (cmd === 'get_pending_logout' && history().some((call) => call.cmd === 'acknowledge_logout')) return { value: null };
    if (cmd === 'event:listen') {
      const id = nextListener++;
      listeners.set(id, { event: String(payload.event), handler: Number(payload.handler) });
      return { value: id };
    }
    if (cmd === 'event:unlisten') listeners.delete(Number(payload.eventId));
    if (cmd === 'desktop_ui_ready' && payload.generation === 0) {
      setTimeout(() => (window as unknown as { __folivoxStartupDone?: () => void }).__folivoxStartupDone?.(), 0);
    }
    // A command taking a token can be answered per token: "read_external_file:<token>".
    if (typeof payload.token === 'string' && `${cmd}:${payload.token}` in answers) return take(`${cmd}:${payload.token}`);
    if (cmd in answers) return take(cmd);
    if (cmd === 'append_diagnostic_logs' && rules) {
      const verdict = rules.checkLogBatch(payload);
      if (!verdict.ok) {
        refused.push({ payload, reason: verdict.argumentError ?? verdict.reason ?? '' });
        return {
          error: verdict.argumentError ?? { code: verdict.code, message: 'Diagnostic logging operation failed.', retryable: false },
        };
      }
    }
    if (cmd in defaults) return { value: defaults[cmd] };
    return { error: `Command ${cmd} not found` };
  };

  const invoke = (cmd: string, payload: unknown = {}) => {
    let sent: Record<string, unknown>;
    try {
      sent = copy(payload) ?? {};
    } catch (error) {
      return Promise.reject(error);
    }
    calls.push({ cmd, payload: sent, at: performance.now() });
    remember(cmd, sent);
    const answer = answerOf(cmd, sent);
    return new Promise((resolve, reject) => {
      if (answer.hang) return;
      const settle = () => {
        if (answer.error !== undefined) reject(copy(answer.error));
        else if (answer.bytes) resolve(new Uint8Array(answer.bytes));
        else resolve(copy(answer.value ?? null));
      };
      if (answer.delayMs) setTimeout(settle, answer.delayMs);
      else queueMicrotask(settle);
    });
  };

  const dispatchEvent = (event: string, payload: unknown, targets: Array<[number, number]>) => {
    for (const [id, handler] of targets) runCallback(handler, { event, id, payload: copy(payload) });
  };

  const internals = {
    invoke,
    transformCallback,
    unregisterCallback: (id: number) => callbacks.delete(id),
    runCallback,
    runBytesCallback: () => {},
    dispatchEvent,
    toIpcKey: '__FOLIVOX_TO_IPC__',
    postMessage: () => {},
  };
  for (const key of Object.keys(internals)) Object.defineProperty(internals, key, { writable: false });
  Object.defineProperty(window, '__FOLIVOX_INTERNALS__', { value: Object.freeze(internals), writable: false, configurable: false });

  const handle = {
    calls,
    history,
    refused,
    answer: (cmd: string, answer: Answer) => {
      answers[cmd] = answer;
    },
    emit: (event: string, payload: unknown) => {
      const targets: Array<[number, number]> = [];
      for (const [id, entry] of listeners) if (entry.event === event) targets.push([id, entry.handler]);
      dispatchEvent(event, payload, targets);
    },
    logEntries: () =>
      calls
        .filter((call) => call.cmd === 'append_diagnostic_logs' && !refused.some((batch) => batch.payload === call.payload))
        .flatMap((call) => ((call.payload as { entries?: unknown[] }).entries ?? []) as never[]),
  };
  Object.defineProperty(window, '__fakeShell', { value: handle });
}

/**
 * The fake shell as the text of an init script. `__name` is defined for the
 * whole page: some TypeScript loaders name functions through that helper, in
 * the shell's code and in functions a test sends to the page.
 */
export function fakeShellInitScript(script: FakeShellScript, region: unknown = DEFAULT_REGION): string {
  return `var __name = (target) => target;\n(() => {(${installFakeShell.toString()})(${JSON.stringify(script)}, ${JSON.stringify(region)});})();`;
}
