// The shell's rules for `append_diagnostic_logs`, as test equipment checks
// them: a refused batch is the shell's LOG_INVALID_BATCH or LOG_INVALID_ENTRY.
export const BATCH_MAX_ENTRIES = 1_024;
export const BATCH_MAX_BYTES = 262_144;
export const ENTRY_MAX_BYTES = 8_192;
// The shell adds its session id (a UUID) to every line before it measures.
export const FAKE_SESSION_ID = '00000000-0000-4000-8000-000000000000';

// Stricter than the shell in one point: the page never sends `sessionId`.
const ENTRY_KEYS = new Set(['timestamp', 'level', 'source', 'module', 'event', 'operationId', 'metadata']);
const LEVELS = new Set(['debug', 'info', 'warn', 'error']);
const NAME = /^[A-Za-z0-9._-]{1,128}$/;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const RFC3339 =
  /^(\d{4})-(\d{2})-(\d{2})[Tt]([01]\d|2[0-3]):([0-5]\d):([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d)$/;

export type BatchVerdict =
  | { ok: true }
  | { ok: false; code: 'LOG_INVALID_BATCH' | 'LOG_INVALID_ENTRY'; reason: string }
  | { ok: false; argumentError: string };

function utf8Bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

function validDate(text: string): boolean {
  const m = RFC3339.exec(text);
  if (!m) return false;
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= new Date(Date.UTC(year, month, 0)).getUTCDate();
}

/** The line the shell writes for an entry, whose length it checks. */
export function shellLine(entry: Record<string, unknown>): string {
  const { timestamp, level, source, module, event, operationId, metadata } = entry;
  return JSON.stringify({
    timestamp,
    level,
    source,
    module,
    event,
    sessionId: FAKE_SESSION_ID,
    ...(typeof operationId === 'string' ? { operationId } : {}),
    metadata: metadata ?? null,
  });
}

export function checkLogBatch(payload: unknown): BatchVerdict {
  const { entries, dropped } = (payload ?? {}) as { entries?: unknown; dropped?: unknown };
  if (!Array.isArray(entries)) return { ok: false, argumentError: 'invalid args `entries`: expected a sequence' };
  if (dropped !== undefined && !(Number.isInteger(dropped) && (dropped as number) >= 0)) {
    return { ok: false, argumentError: 'invalid args `dropped`: expected an unsigned integer' };
  }
  for (const entry of entries) {
    if (typeof entry !== 'object' || entry === null) return { ok: false, argumentError: 'invalid args `entries`' };
    for (const key of Object.keys(entry)) {
      if (!ENTRY_KEYS.has(key)) return { ok: false, argumentError: `invalid args \`entries\`: unknown field \`${key}\`` };
    }
    const e = entry as Record<string, unknown>;
    for (const key of ['timestamp', 'level', 'source', 'module', 'event']) {
      if (typeof e[key] !== 'string') return { ok: false, argumentError: `invalid args \`entries\`: \`${key}\`` };
    }
    if (!LEVELS.has(e.level as string)) return { ok: false, argumentError: 'invalid args `entries`: `level`' };
  }
  if (entries.length > BATCH_MAX_ENTRIES) return { ok: false, code: 'LOG_INVALID_BATCH', reason: 'too many entries' };
  const lines = entries.map((e) => utf8Bytes(shellLine(e as Record<string, unknown>)));
  const total = 2 + Math.max(0, entries.length - 1) + lines.reduce((a, b) => a + b, 0);
  if (total > BATCH_MAX_BYTES) return { ok: false, code: 'LOG_INVALID_BATCH', reason: `batch of ${total} bytes` };
  for (const [i, raw] of entries.entries()) {
    const e = raw as Record<string, unknown>;
    const reason =
      e.source !== 'frontend' ? 'source'
      : !NAME.test(e.module as string) ? 'module'
      : !NAME.test(e.event as string) ? 'event'
      : e.operationId !== undefined && e.operationId !== null && !UUID.test(String(e.operationId)) ? 'operationId'
      : !validDate(e.timestamp as string) ? 'timestamp'
      : lines[i]! > ENTRY_MAX_BYTES ? `entry of ${lines[i]} bytes`
      : null;
    if (reason) return { ok: false, code: 'LOG_INVALID_ENTRY', reason: `entry ${i}: ${reason}` };
  }
  return { ok: true };
}
