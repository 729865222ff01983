// Business-exception reports: always in the diagnostic log; sent to the
// maker's report endpoint only from hosts that are not test, pre-release or
// local ones (the desktop web view's own host is local, so it sends nothing).
import { logger } from '@/core/logging/index.ts';
import { buildSettings, deviceBridge } from '@/core/env/index.ts';

export type BusinessExceptionType =
  | 'SOUND_STUTTERING'
  | 'CLONE_FAILED'
  | 'TTS_FAILED'
  | 'TTS_ENDPOINT_CIRCUIT_OPEN'
  | 'REQ_FAILED'
  | 'OPEN_BOOK_FAILED'
  | 'LOGIN_FAILED'
  | 'HTMLBOOK_FETCH_FAILED'
  | 'HTMLBOOK_PARSE_FAILED';

export interface ExceptionReport {
  logTime: number;
  useragent: { version: string; channel: 'pc' };
  device: { model: 'unknown'; brand: 'unknown'; arch: string };
  os: { type: string; version: string };
  userId: string;
  deviceId: string;
  userType: 0 | 100;
  lang: string;
  eventType: string;
  eventValue: unknown;
}

interface ReportUser {
  userId?: string;
  guestId?: string;
  userType?: number;
}

export interface ReportContext {
  user?: () => ReportUser | null | undefined;
  language?: () => string | null | undefined;
}

export const REPORT_PATH = '/dorvinLog/folivox/report';
export const PENDING_REPORTS_KEY = 'folivox_pending_exception_reports';
const BATCH_DELAY_MS = 10_000;
const FIRST_RETRY_MS = 30_000;
const MAX_RETRY_MS = 300_000;
const TYPE = /^[A-Z_]{1,64}$/;

interface Queued {
  report: ExceptionReport;
  answer?: (delivered: boolean) => void;
}

let context: ReportContext = {};
let queue: Queued[] = [];
let batchTimer: ReturnType<typeof setTimeout> | undefined;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let retryDelay = FIRST_RETRY_MS;
let sending = false;
let followUp = false;

/** Who is signed in and which language is chosen; set by the sign-in and language providers. */
export function setReportContext(next: ReportContext): void {
  context = next;
}

export function reporterEnabled(): boolean {
  if (typeof window === 'undefined') return false;
  return !/test|pre|localhost/i.test(window.location.hostname) && buildSettings().reportBase !== '';
}

function language(): string {
  const chosen = context.language?.() || (typeof navigator !== 'undefined' ? navigator.language : '') || 'en';
  return chosen.split(/[-_]/)[0]!.toLowerCase();
}

async function buildReport(type: string, details: unknown): Promise<ExceptionReport> {
  const device = await deviceBridge.getDevice();
  const user = context.user?.() ?? null;
  const signedIn = user?.userType === 1 || user?.userType === 100;
  return {
    logTime: Date.now(),
    useragent: { version: device.version, channel: 'pc' },
    device: { model: 'unknown', brand: 'unknown', arch: device.arch },
    os: { type: device.osType, version: device.osVersion },
    userId: user?.userId || user?.guestId || device.deviceId,
    deviceId: device.deviceId,
    userType: signedIn ? 100 : 0,
    lang: language(),
    eventType: type,
    eventValue: details,
  };
}

function save(): void {
  try {
    if (queue.length === 0) localStorage.removeItem(PENDING_REPORTS_KEY);
    else localStorage.setItem(PENDING_REPORTS_KEY, JSON.stringify(queue.map((q) => q.report)));
  } catch {
    // Without storage the reports still live in memory.
  }
}

function cancelTimers(): void {
  clearTimeout(batchTimer);
  clearTimeout(retryTimer);
  batchTimer = retryTimer = undefined;
}

function schedule(): void {
  if (batchTimer || retryTimer || followUp) return;
  if (sending) {
    followUp = true;
    return;
  }
  batchTimer = setTimeout(() => {
    batchTimer = undefined;
    void sendBatch();
  }, BATCH_DELAY_MS);
}

function answer(items: Queued[], delivered: boolean): void {
  for (const item of items) {
    item.answer?.(delivered);
    item.answer = undefined;
  }
}

async function accepted(response: Response): Promise<boolean> {
  if (!response.ok) return false;
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return true;
  }
  if (typeof body !== 'object' || body === null) return true;
  const { code, success } = body as { code?: unknown; success?: unknown };
  if (code !== undefined && ![0, 200, 10000].includes(Number(code))) return false;
  return success !== false;
}

async function sendBatch(): Promise<void> {
  if (sending) {
    followUp = true;
    return;
  }
  if (queue.length === 0) return;
  if (typeof navigator !== 'undefined' && navigator.onLine === false) {
    answer(queue, false);
    console.info('[error report] waiting for the network');
    return;
  }
  sending = true;
  const batch = [...queue];
  console.info('[error report] sending a batch', batch.length);
  let ok = false;
  try {
    const response = await fetch(new URL(REPORT_PATH, buildSettings().reportBase), {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded;charset=UTF-8' },
      body: new URLSearchParams({ log: JSON.stringify(batch.map((q) => q.report)) }).toString(),
      keepalive: true,
    });
    ok = await accepted(response);
  } catch {
    ok = false;
  }
  sending = false;
  if (ok) {
    console.info('[error report] batch accepted', batch.length);
    queue = queue.filter((q) => !batch.includes(q));
    save();
    answer(batch, true);
    retryDelay = FIRST_RETRY_MS;
    if (followUp) {
      followUp = false;
      void sendBatch();
    }
    return;
  }
  console.warn('[error report] batch refused', batch.length);
  answer(batch, false);
  followUp = false;
  clearTimeout(retryTimer);
  retryTimer = setTimeout(() => {
    retryTimer = undefined;
    void sendBatch();
  }, retryDelay);
  retryDelay = Math.min(retryDelay * 2, MAX_RETRY_MS);
}

function logException(type: string, details: unknown): string {
  const eventType = TYPE.test(type) ? type : 'UNKNOWN';
  const errorCode = (details as { errorCode?: unknown } | null)?.errorCode;
  logger.error('app.business_exception', { eventType, ...(typeof errorCode === 'number' ? { errorCode } : {}) });
  return eventType;
}

async function enqueue(type: string, details: unknown, now: boolean): Promise<boolean> {
  logException(type, details);
  if (!reporterEnabled()) return false;
  const report = await buildReport(type, details);
  return new Promise<boolean>((resolve) => {
    queue.push({ report, answer: resolve });
    save();
    if (now) {
      cancelTimers();
      void sendBatch();
    } else {
      schedule();
    }
  });
}

export function reportBusinessException(type: BusinessExceptionType | string, details: unknown = {}): Promise<boolean> {
  return enqueue(type, details, false).catch(() => false);
}

export function reportBusinessExceptionNow(type: BusinessExceptionType | string, details: unknown = {}): Promise<boolean> {
  return enqueue(type, details, true).catch(() => false);
}

function isSavedReport(value: unknown): value is ExceptionReport {
  const v = value as Partial<ExceptionReport> | null;
  return typeof v === 'object' && v !== null && typeof v.eventType === 'string' && typeof v.logTime === 'number';
}

/** Restores reports an earlier page could not send and resends when the network returns. */
export function startExceptionReporter(): () => void {
  if (!reporterEnabled()) return () => {};
  try {
    const saved: unknown = JSON.parse(localStorage.getItem(PENDING_REPORTS_KEY) ?? '[]');
    if (Array.isArray(saved)) queue.push(...saved.filter(isSavedReport).map((report) => ({ report })));
  } catch {
    console.warn('[error report] the pending reports could not be read');
  }
  if (queue.length > 0) schedule();
  const onOnline = () => {
    cancelTimers();
    void sendBatch();
  };
  window.addEventListener('online', onOnline);
  return () => window.removeEventListener('online', onOnline);
}

export function resetExceptionReporterForTests(): void {
  cancelTimers();
  queue = [];
  retryDelay = FIRST_RETRY_MS;
  sending = false;
  followUp = false;
  context = {};
}

// Reports of an earlier page are picked up as soon as the page loads.
startExceptionReporter();
