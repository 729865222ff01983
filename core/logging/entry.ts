// Entries formed and measured as the shell checks them: names of a fixed
// alphabet, an operation id only when it is a UUID, and every size counted
// in UTF-8 bytes including the session id the shell adds to each line.
import type { LogLevel } from './levels.ts';
import { redactText, sanitize } from './redact.ts';

export interface LogEntry {
  timestamp: string;
  level: LogLevel;
  source: 'frontend';
  module: string;
  event: string;
  operationId?: string;
  metadata: unknown;
}

export const MAX_ENTRY_BYTES = 8_192;
// `,"sessionId":"<uuid>"` is 51 bytes; one more for safety.
export const SESSION_ID_BYTES = 52;
const MAX_NAME = 128;

const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function logName(name: string): string {
  const safe = name.replace(/[^A-Za-z0-9._-]/g, '_').slice(0, MAX_NAME);
  return safe === '' ? 'app' : safe;
}

export function isUuid(text: unknown): text is string {
  return typeof text === 'string' && uuid.test(text);
}

export function utf8Length(text: string): number {
  let bytes = text.length;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) continue;
    if (c < 0x800) bytes += 1;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 2; // 4 bytes for the pair's two units
        i++;
      } else bytes += 2;
    } else bytes += 2;
  }
  return bytes;
}

export function entryBytes(entry: LogEntry): number {
  return utf8Length(JSON.stringify(entry)) + SESSION_ID_BYTES;
}

export function formEntry(level: LogLevel, event: string, metadata: unknown, module?: string): LogEntry {
  const name = redactText(String(event));
  const safeMetadata = sanitize(metadata);
  const operationId = (metadata as { operationId?: unknown } | null)?.operationId;
  const entry: LogEntry = {
    timestamp: new Date().toISOString(),
    level,
    source: 'frontend',
    module: logName(module ?? name.split('.', 1)[0] ?? ''),
    event: logName(name),
    ...(isUuid(operationId) ? { operationId } : {}),
    metadata: safeMetadata,
  };
  return entry;
}

/** The entry as it will be sent, and its size by the shell's measure. */
export function fitEntry(entry: LogEntry): { entry: LogEntry; size: number } {
  const size = entryBytes(entry);
  if (size <= MAX_ENTRY_BYTES) return { entry, size };
  const cut: LogEntry = { ...entry, event: entry.event.slice(0, MAX_NAME), metadata: { truncated: true } };
  return { entry: cut, size: entryBytes(cut) };
}
