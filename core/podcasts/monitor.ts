// The page's one watcher of pending podcasts: synchronises with the service's
// active list, polls the tracked ones, announces finished and failed ones.
import { getCurrentDatabase } from '@/core/db';
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { loadRecordCache, cachedRecords, findRecord, removeRecord, saveRecords } from './cache.ts';
import { getActivePodcasts, queryPodcastStatus } from './client.ts';
import { PodcastEvents } from './events.ts';
import { isActivePodcast, mergePodcastStatus } from './merge.ts';
import { clearPodcastToasts, notifyPodcast, resetToasts } from './toasts.ts';
import type { PodcastRecord, PodcastStatusEntry, ToastType } from './types.ts';

export const POLL_INTERVAL_MS = 3000;

export interface MonitorDeps {
  getActivePodcasts(): Promise<PodcastStatusEntry[]>;
  queryPodcastStatus(ids: readonly string[]): Promise<PodcastStatusEntry[]>;
  profile(): string;
  visible(): boolean;
  notify(record: PodcastRecord, type: ToastType): unknown;
}

const defaultDeps: MonitorDeps = {
  getActivePodcasts,
  queryPodcastStatus,
  profile: () => getCurrentDatabase(),
  visible: () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
  notify: (record, type) => notifyPodcast(record, type),
};

const localIdOf = (detail: unknown): string | undefined =>
  typeof detail === 'string' ? detail : ((detail as PodcastRecord | undefined)?.localId ?? undefined);

export class PodcastMonitor {
  private generation = 0;
  private polling = false;
  private timer: ReturnType<typeof setInterval> | undefined;
  private readonly tracked = new Set<string>();
  private readonly deps: MonitorDeps;
  private readonly unlisten: (() => void)[] = [];

  constructor(deps: Partial<MonitorDeps> = {}) {
    this.deps = { ...defaultDeps, ...deps };
  }

  start(): void {
    loadRecordCache(this.deps.profile());
    const on = (name: string, listener: (event: AppEvent) => unknown) => {
      appEventBus.on(name, listener);
      this.unlisten.push(() => appEventBus.off(name, listener));
    };
    on(PodcastEvents.taskStart, (e) => this.onStart(e.detail as PodcastRecord));
    on(PodcastEvents.taskDelete, (e) => this.onDelete(e.detail));
    on(PodcastEvents.taskStop, (e) => {
      const id = localIdOf(e.detail);
      if (id) this.tracked.delete(id);
    });
    on(PodcastEvents.taskRead, (e) => this.onRead(localIdOf(e.detail)));
    on(PodcastEvents.toastClear, (e) => {
      const id = localIdOf(e.detail);
      if (id) void clearPodcastToasts(id);
    });
    on(AppEvents.globalUserChange, () => this.onProfileChange());
    if (typeof window !== 'undefined') {
      const resync = () => {
        if (this.deps.visible()) void this.sync();
      };
      for (const name of ['online', 'focus'] as const) {
        window.addEventListener(name, resync);
        this.unlisten.push(() => window.removeEventListener(name, resync));
      }
      if (typeof document !== 'undefined') {
        document.addEventListener('visibilitychange', resync);
        this.unlisten.push(() => document.removeEventListener('visibilitychange', resync));
      }
    }
    this.timer = setInterval(() => void this.poll(), POLL_INTERVAL_MS);
    void this.sync();
  }

  stop(): void {
    this.generation += 1;
    clearInterval(this.timer);
    this.timer = undefined;
    for (const undo of this.unlisten.splice(0)) undo();
    this.tracked.clear();
    this.polling = false;
  }

  /** The local ids being polled. */
  trackedIds(): string[] {
    return [...this.tracked];
  }

  private publish(records: PodcastRecord[]): void {
    if (records.length) void appEventBus.dispatch(PodcastEvents.taskUpdate, records);
  }

  private track(record: PodcastRecord): void {
    if (record.podcastId && isActivePodcast(record)) this.tracked.add(record.localId);
    else this.tracked.delete(record.localId);
  }

  async sync(): Promise<void> {
    const gen = this.generation;
    for (const record of Object.values(cachedRecords())) {
      if ((record.status === 'pending' || record.status === 'partial') && !record.podcastId) removeRecord(record.localId);
    }
    try {
      const statuses = await this.deps.getActivePodcasts();
      if (gen !== this.generation) return;
      const merged: PodcastRecord[] = [];
      const turned: PodcastRecord[] = [];
      for (const status of statuses) {
        if (!status.podcastId) continue;
        const cached = findRecord(status.podcastId);
        const base: PodcastRecord = cached ?? {
          localId: status.podcastId,
          bookId: status.bookId,
          title: status.title || 'Podcast',
          author: '',
          status: 'pending',
          progress: 0,
          playable: false,
          createdAt: status.createdAt,
        };
        const record = mergePodcastStatus(base, status);
        merged.push(record);
        if (!base.playable && record.playable) turned.push(record);
      }
      saveRecords(merged);
      for (const record of Object.values(cachedRecords())) this.track(record);
      this.publish(merged);
      for (const record of turned) this.deps.notify(record, 'playable');
    } catch {
      if (gen !== this.generation) return;
      const active = Object.values(cachedRecords()).filter((r) => isActivePodcast(r) && r.podcastId);
      for (const record of active) this.track(record);
      this.publish(active);
    }
    await this.poll();
  }

  async poll(): Promise<void> {
    if (this.polling || !this.deps.visible()) return;
    const records = [...this.tracked].map((id) => cachedRecords()[id]).filter((r): r is PodcastRecord => !!r?.podcastId);
    if (records.length === 0) return;
    const gen = this.generation;
    this.polling = true;
    try {
      const statuses = await this.deps.queryPodcastStatus(records.map((r) => r.podcastId!));
      if (gen !== this.generation) return;
      const updated: PodcastRecord[] = [];
      for (const status of statuses) {
        const record = records.find((r) => r.podcastId === status.podcastId);
        if (!record) continue;
        if (status.found === false) {
          this.tracked.delete(record.localId);
          removeRecord(record.localId);
          void appEventBus.dispatch(PodcastEvents.taskDelete, record);
          continue;
        }
        const merged = mergePodcastStatus(record, status);
        updated.push(merged);
        this.track(merged);
        if (!record.playable && merged.playable) {
          this.deps.notify(merged, 'playable');
          void appEventBus.dispatch(PodcastEvents.inboxRefresh, { bookId: merged.bookId });
        } else if (merged.status === 'failed' && record.status !== 'failed') this.deps.notify(merged, 'failed');
      }
      saveRecords(updated);
      this.publish(updated);
    } catch {
      // Polling failures are silent; the records stay tracked.
    } finally {
      if (gen === this.generation) this.polling = false;
    }
  }

  private onStart(record: PodcastRecord | undefined): void {
    if (!record?.localId) return;
    if (!cachedRecords()[record.localId]) saveRecords([record]);
    this.track(record);
    if (this.tracked.has(record.localId)) void this.poll();
  }

  private onDelete(detail: unknown): void {
    const id = localIdOf(detail);
    if (!id) return;
    this.tracked.delete(id);
    void clearPodcastToasts(id, true);
    removeRecord(id);
  }

  private onRead(localId: string | undefined): void {
    const record = localId ? cachedRecords()[localId] : undefined;
    if (!record || !record.unread) return;
    const read = { ...record, unread: false };
    saveRecords([read]);
    this.publish([read]);
  }

  private onProfileChange(): void {
    this.generation += 1;
    this.polling = false;
    this.tracked.clear();
    resetToasts();
    loadRecordCache(this.deps.profile());
    void this.sync();
  }
}

let instance: PodcastMonitor | null = null;

/** Starts the page's monitor once; the returned function stops it. */
export function startPodcastMonitor(): () => void {
  if (!instance) {
    instance = new PodcastMonitor();
    instance.start();
  }
  const current = instance;
  return () => {
    if (instance === current) {
      current.stop();
      instance = null;
    }
  };
}
