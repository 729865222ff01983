// The total of unread support replies, shared by every badge that shows it:
// read on first use, on window focus, when the page shows again and every
// five minutes while anything listens.
import { createStore } from 'zustand/vanilla';

export const UNREAD_POLL_MS = 300_000;

export const unreadStore = createStore<{ total: number }>(() => ({ total: 0 }));

let fetchTotal: () => Promise<number> = async () => 0;
let listeners = 0;
let timer: ReturnType<typeof setInterval> | null = null;
let running: Promise<void> | null = null;

export function setUnreadSource(source: () => Promise<number>): void {
  fetchTotal = source;
}

export function refreshUnreadTotal(): Promise<void> {
  running ??= fetchTotal()
    .then((total) => unreadStore.setState({ total }))
    .catch(() => unreadStore.setState({ total: 0 }))
    .finally(() => {
      running = null;
    });
  return running;
}

const onFocus = () => void refreshUnreadTotal();
const onVisible = () => {
  if (document.visibilityState === 'visible') void refreshUnreadTotal();
};

/** Starts the polling for one listener; the returned call stops it. */
export function watchUnreadTotal(): () => void {
  listeners += 1;
  if (listeners === 1) {
    void refreshUnreadTotal();
    timer = setInterval(onFocus, UNREAD_POLL_MS);
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisible);
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    listeners -= 1;
    if (listeners > 0) return;
    if (timer !== null) clearInterval(timer);
    timer = null;
    window.removeEventListener('focus', onFocus);
    document.removeEventListener('visibilitychange', onVisible);
  };
}

export function resetUnread(): void {
  unreadStore.setState({ total: 0 });
}
