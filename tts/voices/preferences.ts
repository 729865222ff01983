// The reader's favourite and recent voices: on the service for an account, in
// the guest's voice-preferences file otherwise. Guest updates run one after the
// other, each reading, changing and writing the file, so none is lost.
import { create } from 'zustand';
import type { ApiEnvelope } from '@/core/net';
import * as api from './preferencesApi.ts';
import { parseEntries, preferenceEntryOf, preferenceKey, uniqueEntries, type VoicePreferenceEntry } from './preferenceTypes.ts';
import type { TTSVoice } from './types.ts';

export const RECENT_DEDUPE_MS = 1500;
export const GUEST_RECENT_LIMIT = 20;
export const LIST_RELOAD_MS = 5000;

export interface GuestPreferenceFile {
  load(): Promise<{ favorites: unknown[]; recent: unknown[] }>;
  save(prefs: { favorites: VoicePreferenceEntry[]; recent: VoicePreferenceEntry[] }): Promise<void>;
}

export interface VoicePreferenceDeps {
  /** The signed-in account's id, or null for a guest. */
  accountId(): string | null;
  guestFile(): GuestPreferenceFile;
  api: typeof api;
  now(): number;
}

export interface VoicePreferenceState {
  favorites: VoicePreferenceEntry[];
  recent: VoicePreferenceEntry[];
  /** Favourite keys with a service request running. */
  pendingFavorites: string[];
}

export const useVoicePreferenceStore = create<VoicePreferenceState>(() => ({ favorites: [], recent: [], pendingFavorites: [] }));

type ListName = 'favorites' | 'recent';

const okList = (answer: ApiEnvelope<unknown> | undefined): VoicePreferenceEntry[] => {
  if (String(answer?.code) !== '0') throw new Error(`voice list answered ${String(answer?.code)}`);
  return parseEntries(answer?.data);
};
const ok = (answer: ApiEnvelope | undefined) => {
  if (String(answer?.code) !== '0') throw new Error(String(answer?.message ?? `code ${String(answer?.code)}`));
};

export class VoicePreferences {
  #queue: Promise<unknown> = Promise.resolve();
  #loads = new Map<ListName, { at: number; identity: string; running: Promise<VoicePreferenceEntry[]> | null }>();
  #lastRecent: { key: string; at: number } | null = null;
  #identity: string;

  constructor(readonly deps: VoicePreferenceDeps) {
    this.#identity = this.#who();
  }

  #who(): string {
    return this.deps.accountId() ?? 'guest';
  }

  get isGuest(): boolean {
    return this.deps.accountId() === null;
  }

  /** Guest file work, one step at a time. */
  #guest<T>(step: (prefs: { favorites: VoicePreferenceEntry[]; recent: VoicePreferenceEntry[] }) => T | Promise<T>, write = true): Promise<T> {
    const run = this.#queue.then(async () => {
      const file = this.deps.guestFile();
      let prefs;
      try {
        const raw = await file.load();
        prefs = { favorites: parseEntries(raw.favorites), recent: parseEntries(raw.recent) };
      } catch (error) {
        console.warn('[voicePreferences] the guest preferences could not be read:', error);
        prefs = { favorites: [], recent: [] };
      }
      const result = await step(prefs);
      if (write) await file.save(prefs);
      useVoicePreferenceStore.setState({ favorites: prefs.favorites, recent: prefs.recent });
      return result;
    });
    this.#queue = run.catch(() => undefined);
    return run;
  }

  /** A new identity forgets the loaded lists, so they load again. */
  #checkIdentity(): void {
    const who = this.#who();
    if (who === this.#identity) return;
    this.#identity = who;
    this.#loads.clear();
    this.#lastRecent = null;
    useVoicePreferenceStore.setState({ favorites: [], recent: [], pendingFavorites: [] });
  }

  /** Loads a list at most once per 5 s unless forced; a load in flight is shared. */
  load(list: ListName, force = false): Promise<VoicePreferenceEntry[]> {
    this.#checkIdentity();
    const identity = this.#identity;
    const known = this.#loads.get(list);
    if (known?.running) return known.running;
    if (!force && known && this.deps.now() - known.at < LIST_RELOAD_MS) return Promise.resolve(useVoicePreferenceStore.getState()[list]);
    const running = (async () => {
      if (this.isGuest) return this.#guest((prefs) => prefs[list], false);
      const entries = okList(list === 'favorites' ? await this.deps.api.getVoiceFavoriteList() : await this.deps.api.getRecentVoiceList());
      if (identity === this.#who()) useVoicePreferenceStore.setState({ [list]: entries });
      return entries;
    })();
    const slot = { at: this.deps.now(), identity, running: running as Promise<VoicePreferenceEntry[]> | null };
    this.#loads.set(list, slot);
    running.then(
      () => (slot.running = null),
      (error) => {
        console.warn(`[voicePreferences] load ${list} failed:`, error);
        if (this.#loads.get(list) === slot) this.#loads.delete(list);
      },
    );
    return running;
  }

  isFavorite(voice: TTSVoice): boolean {
    const entry = preferenceEntryOf(voice, 0);
    return !!entry && useVoicePreferenceStore.getState().favorites.some((f) => preferenceKey(f) === preferenceKey(entry));
  }

  /** Adds or removes a favourite; answers the new state, or null when nothing was done. */
  async toggleFavorite(voice: TTSVoice): Promise<'added' | 'removed' | null> {
    this.#checkIdentity();
    const entry = preferenceEntryOf(voice, this.deps.now());
    if (!entry) return null;
    const key = preferenceKey(entry);
    const adding = !this.isFavorite(voice);
    if (this.isGuest) {
      return this.#guest((prefs) => {
        const rest = prefs.favorites.filter((f) => preferenceKey(f) !== key);
        prefs.favorites = adding ? [entry, ...rest] : rest;
        return adding ? 'added' : 'removed';
      });
    }
    const state = useVoicePreferenceStore.getState();
    if (state.pendingFavorites.includes(key)) return null;
    useVoicePreferenceStore.setState({ pendingFavorites: [...state.pendingFavorites, key] });
    try {
      ok(adding ? await this.deps.api.addVoiceFavorite([entry]) : await this.deps.api.removeVoiceFavorite(entry.voiceType, entry.voiceId));
      const favorites = useVoicePreferenceStore.getState().favorites.filter((f) => preferenceKey(f) !== key);
      useVoicePreferenceStore.setState({ favorites: adding ? [entry, ...favorites] : favorites });
      return adding ? 'added' : 'removed';
    } finally {
      useVoicePreferenceStore.setState({ pendingFavorites: useVoicePreferenceStore.getState().pendingFavorites.filter((k) => k !== key) });
    }
  }

  /** Notes that reading with a voice started; the same voice within 1500 ms is not noted again. */
  async reportRecent(voice: TTSVoice | null | undefined): Promise<void> {
    this.#checkIdentity();
    const entry = voice ? preferenceEntryOf(voice, this.deps.now()) : null;
    if (!entry) return;
    const key = preferenceKey(entry);
    if (this.#lastRecent?.key === key && entry.addedAt - this.#lastRecent.at < RECENT_DEDUPE_MS) return;
    this.#lastRecent = { key, at: entry.addedAt };
    if (this.isGuest) {
      await this.#guest((prefs) => {
        prefs.recent = uniqueEntries([entry, ...prefs.recent]).slice(0, GUEST_RECENT_LIMIT);
      });
      return;
    }
    try {
      ok(await this.deps.api.reportRecentVoice([entry]));
    } catch (error) {
      console.warn('[voicePreferences] report recent failed:', error);
    }
    // Shown next time from the service's list.
    this.#loads.delete('recent');
  }

  /** Sends a guest's lists to the new account; a list whose upload failed stays on the device. */
  async uploadGuestPreferences(): Promise<void> {
    if (this.isGuest) return;
    await this.#guest(async (prefs) => {
      const send = async (entries: VoicePreferenceEntry[], call: (e: VoicePreferenceEntry[]) => Promise<ApiEnvelope>, name: string) => {
        if (!entries.length) return true;
        try {
          ok(await call(entries));
          return true;
        } catch (error) {
          console.warn(`[voicePreferences] upload of the guest ${name} failed:`, error);
          return false;
        }
      };
      if (await send(prefs.favorites, this.deps.api.addVoiceFavorite, 'favorites')) prefs.favorites = [];
      if (await send(prefs.recent, this.deps.api.reportRecentVoice, 'recent voices')) prefs.recent = [];
    });
    this.#loads.clear();
    useVoicePreferenceStore.setState({ favorites: [], recent: [] });
  }

  /** Guests: drops local entries whose voice no longer exists (call once all lists have loaded). */
  async pruneGuest(existing: readonly TTSVoice[]): Promise<void> {
    if (!this.isGuest) return;
    const keys = new Set(existing.map((v) => preferenceEntryOf(v, 0)).filter((e) => !!e).map((e) => preferenceKey(e!)));
    await this.#guest((prefs) => {
      prefs.favorites = prefs.favorites.filter((e) => keys.has(preferenceKey(e)));
      prefs.recent = prefs.recent.filter((e) => keys.has(preferenceKey(e)));
    });
  }
}

/** The voices of entries, in the entries' order, among the known voices. */
export function voicesOfEntries(entries: readonly VoicePreferenceEntry[], voices: readonly TTSVoice[]): TTSVoice[] {
  const byKey = new Map<string, TTSVoice>();
  for (const v of voices) {
    const e = preferenceEntryOf(v, 0);
    if (e && !byKey.has(preferenceKey(e))) byKey.set(preferenceKey(e), v);
  }
  return entries.map((e) => byKey.get(preferenceKey(e))).filter((v): v is TTSVoice => !!v);
}

let shared: VoicePreferences | null = null;

/** The page's preferences, over the sign-in state and the guest's settings file. */
export async function getVoicePreferences(): Promise<VoicePreferences> {
  if (shared) return shared;
  const [{ useAuthStore }, { getGuestAppService }] = await Promise.all([import('@/core/auth'), import('@/core/appService')]);
  shared ??= new VoicePreferences({
    accountId: () => useAuthStore.getState().summary?.accountId || null,
    guestFile: () => {
      const service = getGuestAppService();
      return { load: () => service.loadVoicePreferences(), save: (prefs) => service.saveVoicePreferences(prefs) };
    },
    api,
    now: () => Date.now(),
  });
  const prefs = shared;
  // A guest who signs in hands the lists over to the account.
  const { appEventBus, AppEvents } = await import('@/core/events');
  // A new identity sees its own lists.
  appEventBus.on(AppEvents.globalUserChange, () => {
    void prefs
      .uploadGuestPreferences()
      .catch(() => undefined)
      .then(() => Promise.all([prefs.load('favorites', true), prefs.load('recent', true)]))
      .catch(() => undefined);
  });
  void prefs.uploadGuestPreferences().catch(() => undefined);
  return prefs;
}
