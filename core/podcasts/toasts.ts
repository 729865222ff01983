// Finished and failed podcasts announced as toasts. The queue of notices is
// a chat-records entry, so a notice is shown once even across reloads.
import { create } from 'zustand';
import { getChatRecord, replaceChatRecord, type ChatMessage } from '@/core/appService';
import { getCurrentDatabase } from '@/core/db';
import { withoutRaw } from './merge.ts';
import type { PodcastNotification, PodcastRecord, ToastType } from './types.ts';

export const QUEUE_RECORD_ID = '__ai_podcast_notification_queue__';
export const QUEUE_LIMIT = 20;
export const TOASTS_KEPT = 20;
export const TOASTS_SHOWN = 3;

export interface PodcastToastState {
  /** Newest first, one per local id. */
  toasts: PodcastNotification[];
}

export const usePodcastToastStore = create<PodcastToastState>(() => ({ toasts: [] }));

export const notificationId = (record: PodcastRecord, type: ToastType) =>
  `${record.localId}:${record.requestId || record.createdAt || ''}:${type}`;

const notices = (content: readonly unknown[]): PodcastNotification[] => content.filter(isNotice);
const isNotice = (value: unknown): value is PodcastNotification =>
  !!value && typeof (value as PodcastNotification).id === 'string' && typeof (value as PodcastNotification).localId === 'string';

/** The queue after adding `notice`: older notices of its podcast dismissed, oldest first, newest 20 kept. */
export function queueWith(queue: readonly PodcastNotification[], notice: PodcastNotification): PodcastNotification[] {
  const next = queue.map((n) => (n.localId === notice.localId ? { ...n, dismissed: true } : n));
  next.push(notice);
  next.sort((a, b) => a.createdAt - b.createdAt);
  return next.slice(-QUEUE_LIMIT);
}

const known = new Set<string>();
let loadedFor: string | null = null;

async function loadKnown(db: string): Promise<void> {
  if (loadedFor === db) return;
  loadedFor = db;
  known.clear();
  try {
    for (const entry of (await getChatRecord(db, QUEUE_RECORD_ID)).content as unknown[]) if (isNotice(entry)) known.add(entry.id);
  } catch {
    // No queue yet.
  }
}

function show(notice: PodcastNotification): void {
  const rest = usePodcastToastStore.getState().toasts.filter((t) => t.localId !== notice.localId);
  usePodcastToastStore.setState({ toasts: [notice, ...rest].slice(0, TOASTS_KEPT) });
}

/** Queues and shows a notice unless its id was queued before. */
export async function notifyPodcast(record: PodcastRecord, type: ToastType, now = Date.now()): Promise<boolean> {
  const db = getCurrentDatabase();
  await loadKnown(db);
  const id = notificationId(record, type);
  if (known.has(id)) return false;
  known.add(id);
  const notice: PodcastNotification = { id, localId: record.localId, toastType: type, record: withoutRaw(record), createdAt: now, dismissed: false };
  show(notice);
  await replaceChatRecord(db, QUEUE_RECORD_ID, (content) => queueWith(notices(content), notice) as unknown as ChatMessage[]).catch(() => {});
  return true;
}

async function changeQueue(change: (queue: PodcastNotification[]) => PodcastNotification[]): Promise<void> {
  const db = getCurrentDatabase();
  await replaceChatRecord(db, QUEUE_RECORD_ID, (content) => change(notices(content)) as unknown as ChatMessage[]).catch(() => {});
}

/** The close cross: hidden, and its queue entry marked dismissed. */
export function dismissToast(id: string): Promise<void> {
  usePodcastToastStore.setState({ toasts: usePodcastToastStore.getState().toasts.filter((t) => t.id !== id) });
  return changeQueue((queue) => queue.map((n) => (n.id === id ? { ...n, dismissed: true } : n)));
}

/** Removes every toast of a podcast; with `fromQueue` its queue entries too. */
export function clearPodcastToasts(localId: string, fromQueue = false): Promise<void> {
  usePodcastToastStore.setState({ toasts: usePodcastToastStore.getState().toasts.filter((t) => t.localId !== localId) });
  return fromQueue ? changeQueue((queue) => queue.filter((n) => n.localId !== localId)) : Promise.resolve();
}

/** A profile change: nothing of the old profile stays on screen. */
export function resetToasts(): void {
  usePodcastToastStore.setState({ toasts: [] });
  loadedFor = null;
  known.clear();
}
