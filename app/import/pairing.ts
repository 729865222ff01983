// The paired upload page's decisions: the code boxes, the texts of a failed
// pairing, which files a route takes, and how a transfer is described.
import { SUPPORTED_BOOK_EXTENSIONS } from '@/core/appService';

export const CODE_BOXES = 6;
export const CHUNK_BYTES = 1_048_576;
export const DEFAULT_IDLE_SECONDS = 600;
export const CONNECTED_NOTICE_MS = 4_000;

export interface UploadPageSettings {
  kind: 'book' | 'font';
  extensions: readonly string[];
  bizType: 'BOOK' | 'FONT';
  importType?: 'FONT';
  dropText: string;
  formatsText: string;
}

export const BOOK_PAGE: UploadPageSettings = {
  kind: 'book',
  extensions: SUPPORTED_BOOK_EXTENSIONS,
  bizType: 'BOOK',
  dropText: 'web_import_drop_files',
  formatsText: 'web_import_supported_formats',
};

export const FONT_PAGE: UploadPageSettings = {
  kind: 'font',
  extensions: ['ttf', 'otf', 'woff', 'woff2'],
  bizType: 'FONT',
  importType: 'FONT',
  dropText: 'web_font_drop_files',
  formatsText: 'web_font_supported_formats',
};

export type Code = string[];

export const emptyCode = (): Code => Array.from({ length: CODE_BOXES }, () => '');
export const isComplete = (code: Code) => code.every((digit) => /^\d$/.test(digit));

/** Typing into box `index`: the last digit typed stays; answers the code and the box to focus (-1: none). */
export function typeDigit(code: Code, index: number, typed: string): { code: Code; focus: number } {
  const digit = typed.replace(/\D/g, '').slice(-1);
  const next = [...code];
  if (!digit) {
    next[index] = '';
    return { code: next, focus: Math.max(0, index - 1) };
  }
  let at = index;
  if (code[index]) {
    const empty = code.findIndex((d, i) => i > index && !d);
    at = empty < 0 ? index : empty;
  }
  next[at] = digit;
  return { code: next, focus: focusAfter(next, at) };
}

function focusAfter(code: Code, at: number): number {
  if (at === CODE_BOXES - 1) return -1;
  const empty = code.findIndex((d, i) => i > at && !d);
  return empty < 0 ? Math.min(at + 1, CODE_BOXES - 1) : empty;
}

/** Backspace or Delete: the box, or the one before when it is empty, is cleared. */
export function eraseDigit(code: Code, index: number): { code: Code; focus: number } {
  const next = [...code];
  const at = next[index] ? index : Math.max(0, index - 1);
  next[at] = '';
  return { code: next, focus: at };
}

/** Pasting fills from the box on; text with anything but digits does nothing. */
export function pasteDigits(code: Code, index: number, text: string): { code: Code; focus: number } | null {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const next = [...code];
  let at = index;
  for (const digit of trimmed) {
    if (at >= CODE_BOXES) break;
    next[at++] = digit;
  }
  return { code: next, focus: at >= CODE_BOXES ? -1 : at };
}

/** The text key of a failed pairing, or null when the error's own message applies. */
export function bindErrorKey(code: unknown, reason: unknown): string | null {
  const value = String(code ?? '');
  if (value === '260001') {
    const table: Record<string, string> = {
      INVALID: 'web_import_bind_invalid',
      EXPIRED: 'web_import_bind_expired',
      USED: 'web_import_bind_used',
      RATE_LIMITED: 'web_import_bind_rate_limited',
    };
    return table[String(reason)] ?? 'web_import_bind_unavailable';
  }
  if (value === '260002') {
    const table: Record<string, string> = {
      NOT_FOUND_OR_EXPIRED: 'web_import_session_not_found_or_expired',
      CLOSED: 'web_import_session_closed',
      ALREADY_BOUND: 'web_import_session_already_bound',
    };
    return table[String(reason)] ?? 'web_import_session_unavailable';
  }
  return null;
}

/** Failures after which the pairing is gone. */
export const endsPairing = (code: unknown) => ['260002', '260003'].includes(String(code ?? ''));

export function idleMinutes(seconds: unknown): number {
  const value = Number(seconds);
  return Math.ceil((Number.isFinite(value) && value > 0 ? value : DEFAULT_IDLE_SECONDS) / 60);
}

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export const sameFile = (a: { name: string; size: number }, b: { name: string; size: number }) => a.name === b.name && a.size === b.size;

export const totalChunks = (size: number) => Math.ceil(size / CHUNK_BYTES);

export function speedText(bytes: number, elapsedMs: number): string {
  if (!(bytes > 0) || !(elapsedMs > 0)) return '-';
  const perSecond = (bytes * 1000) / elapsedMs;
  if (perSecond < 1024) return `${Math.floor(perSecond)} B/s`;
  if (perSecond < 1_048_576) return `${Math.floor(perSecond / 1024)} KB/s`;
  return `${(perSecond / 1_048_576).toFixed(2)} MB/s`;
}

export function webClientId(storage: Pick<Storage, 'getItem' | 'setItem'> | null): string {
  try {
    const known = storage?.getItem('visitorUuid');
    if (known) return known;
    const made = `web-${crypto.randomUUID()}`;
    storage?.setItem('visitorUuid', made);
    return made;
  } catch {
    return `web-${crypto.randomUUID()}`;
  }
}
