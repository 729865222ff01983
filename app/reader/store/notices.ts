// What the reader shows above its footer besides the book: a short hint and
// the progress of a format conversion. Toasts go to the app's messages.
import { create } from 'zustand';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';

export const HINT_TIMEOUT_MS = 2000;
export const TOAST_TIMEOUT_MS = 5000;

export type ConversionKind = 'pdf' | 'txt';

export interface Conversion {
  kind: ConversionKind;
  percent: number;
}

export interface NoticesState {
  hint: string | null;
  conversion: Conversion | null;
  showHint(message: string, timeout?: number): void;
  setConversion(conversion: Conversion | null): void;
}

let hintTimer: ReturnType<typeof setTimeout> | null = null;

export const useNoticesStore = create<NoticesState>((set) => ({
  hint: null,
  conversion: null,
  showHint(message, timeout = HINT_TIMEOUT_MS) {
    if (hintTimer) clearTimeout(hintTimer);
    set({ hint: message });
    hintTimer = setTimeout(() => {
      hintTimer = null;
      set({ hint: null });
    }, timeout);
  },
  setConversion: (conversion) => set({ conversion }),
}));

interface ConversionDetail {
  bookKey?: string;
  type?: string;
  percent?: unknown;
}

/** The conversion line after one of the three conversion events; undefined: not this book's. */
export function conversionAfter(event: string, detail: ConversionDetail | undefined, bookKey: string): Conversion | null | undefined {
  let kind: ConversionKind;
  if (event === AppEvents.readerTransformStatusChange) {
    if (detail?.bookKey !== bookKey) return undefined;
    kind = detail.type === 'pdf' ? 'pdf' : 'txt';
  } else kind = event === AppEvents.transformPercentChange ? 'pdf' : 'txt';
  const percent = Number(detail?.percent);
  if (!Number.isFinite(percent) || percent === 100 || percent === -1) return null;
  return { kind, percent: Math.max(0, Math.min(100, percent)) };
}

interface HintDetail {
  message?: unknown;
  bookKey?: string;
  timeout?: unknown;
}

interface ToastDetail {
  message?: unknown;
  type?: string;
  timeout?: unknown;
  className?: string;
}

const TOAST_TYPES = new Set(['info', 'success', 'warning', 'error']);

/** Listens to the bus for one open book's hints, toasts and conversions. */
export function listenReaderNotices(bookKey: string): () => void {
  const onHint = (e: AppEvent<HintDetail>) => {
    const { message, timeout } = e.detail ?? {};
    if (e.detail?.bookKey !== bookKey || typeof message !== 'string' || !message) return;
    const ms = Number(timeout);
    useNoticesStore.getState().showHint(message, Number.isFinite(ms) && ms > 0 ? ms : HINT_TIMEOUT_MS);
  };
  const onToast = (e: AppEvent<ToastDetail>) => {
    const { message, type, timeout, className } = e.detail ?? {};
    if (typeof message !== 'string' || !message) return;
    const ms = Number(timeout);
    void appEventBus.dispatch(AppEvents.globalMessage, {
      msgType: type && TOAST_TYPES.has(type) ? type : 'info',
      content: message,
      duration: (Number.isFinite(ms) && ms > 0 ? ms : TOAST_TIMEOUT_MS) / 1000,
      ...(className ? { className } : {}),
    });
  };
  const conversions = [AppEvents.readerTransformStatusChange, AppEvents.transformPercentChange, AppEvents.txtTransformPercentChange].map((name) => {
    const listener = (e: AppEvent<ConversionDetail>) => {
      const next = conversionAfter(name, e.detail, bookKey);
      if (next !== undefined) useNoticesStore.getState().setConversion(next);
    };
    appEventBus.on(name, listener);
    return () => appEventBus.off(name, listener);
  });
  appEventBus.on(AppEvents.hint, onHint);
  appEventBus.on(AppEvents.toast, onToast);
  return () => {
    appEventBus.off(AppEvents.hint, onHint);
    appEventBus.off(AppEvents.toast, onToast);
    for (const off of conversions) off();
    if (hintTimer) clearTimeout(hintTimer);
    hintTimer = null;
    useNoticesStore.setState({ hint: null, conversion: null });
  };
}
