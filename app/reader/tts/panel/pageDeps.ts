// The session's dependencies on the page: the reader's stores, the book
// config, the speech connection, the service's per-book customizations.
import type { AppSettings } from '@/core/appService';
import { appEventBus } from '@/core/events';
import { listBookCustomizations, listUserConfigs, pushUserConfigs, saveBookCustomizations } from '@/core/localFirst';
import { useSettingsStore, useVoiceStore } from '@/core/stores';
import { reportBusinessException, sendWebLog } from '@/core/telemetry';
import { getCache, removeCache, setCache } from '@/core/theme';
import { getTTSManager, TTSSentenceCache, TTSTextCursor } from '@/tts';
import { createPdfListening, type PdfListening } from '@/tts/pdf';
import { claimAudioOutput } from '@/tts/audioOutput';
import { WSTTSController } from '@/tts/controller';
import { createMultiRoleTransform, MULTI_ROLE_PAYLOAD_OPTIONS, multiRoleBatchSize, useMultiRoleConfigStore } from '@/tts/multiRole';
import { cloneToTTSVoice, getVoicePreferences } from '@/tts/voices';
import { readerEnv } from '../../env.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useReaderStore } from '../../store/reader.ts';
import { useTTSStore } from '../../store/tts.ts';
import type { ReaderBookConfig } from '../../types.ts';
import type { VoicePickerHandle } from '../picker/types.ts';
import { LISTENING_RECORD_KEY, multiRoleEnabledKey } from './keys.ts';
import { ListeningClock, type ListeningRecord } from './listeningTime.ts';
import { usePanelStore } from './panelStore.ts';
import { notify } from './notify.ts';
import { runStartVoice } from './runVoice.ts';
import type { PanelBus, PanelDeps, TTSBookConfig } from './session.ts';

export const outputKey = (bookKey: string) => `book-tts:${bookKey}`;

function currentSettings(): AppSettings | null {
  return useSettingsStore.getState().settings as AppSettings | null;
}

export function ttsConfigs(): Record<string, unknown> {
  const value = (currentSettings()?.globalViewSettings as Record<string, unknown> | undefined)?.ttsConfigs;
  return value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
}

/** Writes `ttsConfigs`, saves the settings and queues them for the service. */
export async function saveTTSConfigs(patch: Record<string, unknown>): Promise<void> {
  const settings = currentSettings();
  if (!settings) return;
  const next = { ...ttsConfigs(), ...patch };
  const updated = { ...settings, globalViewSettings: { ...settings.globalViewSettings, ttsConfigs: next } } as AppSettings;
  useSettingsStore.getState().setSettings(updated);
  await useSettingsStore.getState().saveSettings(readerEnv as never, updated);
  await pushUserConfigs([{ key: 'ttsConfigs', ...next }]);
}

/** Takes the stored `ttsConfigs` entry (the sync pulls it from the service) into the settings. */
export async function loadTTSConfigs(): Promise<void> {
  try {
    const answer = await listUserConfigs('ttsConfigs');
    const entry = answer.data[0];
    const settings = currentSettings();
    if (!entry || !settings) return;
    const { key: _, ...values } = entry;
    const merged = { ...ttsConfigs(), ...values };
    useSettingsStore.getState().setSettings({ ...settings, globalViewSettings: { ...settings.globalViewSettings, ttsConfigs: merged } } as AppSettings);
  } catch (error) {
    console.warn('The read-aloud settings could not be read', error);
  }
}

const listeningStorage = {
  load: () => getCache<ListeningRecord>(LISTENING_RECORD_KEY),
  save: (record: ListeningRecord) => setCache(LISTENING_RECORD_KEY, record),
  remove: () => removeCache(LISTENING_RECORD_KEY),
};

export const listeningClock = new ListeningClock(listeningStorage, (entry) =>
  void sendWebLog({ id: 'webapp_reader_tts_listening_time', minutes: entry.minutes, type: entry.type, name: entry.name, day: entry.day }),
);

function listeningType(multiRole: boolean): string {
  return `${useTTSStore.getState().emotionEnhanceEnabled ? 'emotion' : 'standard'}_${multiRole ? 'multi' : 'single'}`;
}

export function createPageDeps(bookKey: string, picker: () => VoicePickerHandle | null): PanelDeps {
  const books = () => useBookDataStore.getState();
  const data = () => books().getBookData(bookKey);
  const progress = () => useReaderStore.getState().viewStates[bookKey]?.progress ?? null;
  const cursor = new TTSTextCursor({ bookKey, ttsConfigs });
  // PDF books read from the service's parsed pages: one listening session per controller.
  let pdfListening: PdfListening | null = null;
  const pdfCursor = new TTSTextCursor({
    bookKey,
    ttsConfigs,
    pdf: {
      fetchInitialText: async (view, range, spec) => (pdfListening ? pdfListening.textSource.fetchInitialText(view, range, spec) : null),
      fetchNextText: async (view, spec) => (pdfListening ? pdfListening.textSource.fetchNextText(view, spec) : null),
    },
  });
  let multiRoleOn = false;
  return {
    bookKey,
    bus: appEventBus as unknown as PanelBus,
    store: useTTSStore,
    isPDF: () => !!data()?.bookDoc?.isPDF,
    getView: () => useReaderStore.getState().getView(bookKey),
    getProgressRange: () => progress()?.range ?? null,
    getProgressLocation: () => progress()?.location ?? null,
    getConfig: () => (books().getConfig(bookKey) as TTSBookConfig | null) ?? null,
    updateConfig(patch) {
      const config = books().getConfig(bookKey);
      if (!config) return;
      const next: Record<string, unknown> = { ...config };
      let changed = false;
      for (const [key, value] of Object.entries(patch)) {
        if (value === undefined ? !(key in next) : next[key] === value) continue;
        changed = true;
        if (value === undefined) delete next[key];
        else next[key] = value;
      }
      if (!changed) return;
      const settings = currentSettings();
      books().setConfig(bookKey, next as ReaderBookConfig);
      if (settings) void books().saveConfig(readerEnv, bookKey, next as ReaderBookConfig, settings).catch((error: unknown) => console.error('Saving the book settings failed', error));
    },
    getBookId: () => data()?.book?.bookId ?? null,
    listCustomizations: async (bookId) => (await listBookCustomizations(bookId)).data,
    saveCustomization: async (bookId, entry) => void (await saveBookCustomizations(bookId, [{ ...entry }])),
    createController(options) {
      const view = useReaderStore.getState().getView(bookKey);
      if (!view) throw new Error('The book view is not open');
      pdfListening?.dispose();
      pdfListening = null;
      if (!data()?.bookDoc?.isPDF) return new WSTTSController(view, bookKey, options);
      const listening = createPdfListening({ bookKey, view: view as never, voiceLang: () => useTTSStore.getState().bookLangs[bookKey] ?? '' });
      pdfListening = listening;
      const lastChunk = () => listening.textSource.viewState(view) ?? null;
      return new WSTTSController(view, bookKey, { ...options, pdf: { ...listening.pdf, lastChunk } });
    },
    textCursor: () => (data()?.bookDoc?.isPDF ? pdfCursor : cursor),
    pdfStartAt: (at) => pdfListening?.textSource.startAt(at),
    picker,
    startVoice: (stored) => runStartVoice(bookKey, stored),
    connection: {
      disconnect: () => getTTSManager().disconnect(),
      setHostOverride: (host) => getTTSManager().setWsTtsHost(host),
      clearCache: () => TTSSentenceCache.clearSentenceArray(),
    },
    claimOutput: () => claimAudioOutput(outputKey(bookKey)),
    multiRole() {
      const mr = useMultiRoleConfigStore.getState();
      const on = mr.readingEnabled || getCache(multiRoleEnabledKey(bookKey)) === true;
      if (!mr.enabled || !on) return null;
      const stored = (books().getConfig(bookKey) as TTSBookConfig | null)?.multiRoleSelection ?? null;
      return { host: mr.wsTtsHost, batchSize: multiRoleBatchSize(useTTSStore.getState().bookLangs[bookKey]), storedSelection: stored, pendingSelection: mr.pendingSelections[bookKey] ?? null };
    },
    multiRoleTransform: (runId, currentRunId, startPosition) => createMultiRoleTransform({ bookKey, runId, currentRunId, startPosition }),
    multiRolePayloadOptions: MULTI_ROLE_PAYLOAD_OPTIONS,
    setPendingMultiRole: (selection) => useMultiRoleConfigStore.getState().setPendingSelection(bookKey, selection),
    serverVoiceTaken: (voice) => usePanelStore.getState().setServerVoice(bookKey, voice ?? undefined),
    initVoiceAnnounced: (id) => usePanelStore.getState().setInitVoice(bookKey, id),
    reportRecentVoice: (voice) =>
      void getVoicePreferences()
        .then((prefs) => prefs.reportRecent(voice))
        .catch((error: unknown) => console.warn('[voicePreferences] report recent failed:', error)),
    async refreshClones() {
      await useVoiceStore.getState().fetchVoices(true);
      return useVoiceStore
        .getState()
        .voices.filter((v) => v.status === 1)
        .map(cloneToTTSVoice);
    },
    cacheSet: setCache,
    cacheRemove: removeCache,
    notify,
    report: (type, details) => void reportBusinessException(type, details),
    reportContext: () => getTTSManager().getTTSExceptionReportContext(),
    bookFacts() {
      const book = data()?.book;
      return { bookId: book?.bookId ?? '', bookName: book?.title ?? '', fileType: book?.format ?? '', isDerivedBook: !!book?.sourceBookId };
    },
    onPlayingChange(playing, controller) {
      usePanelStore.getState().setPlaying(bookKey, playing, playing || !!controller);
      if (playing) {
        multiRoleOn = !!useMultiRoleConfigStore.getState().readingEnabled;
        listeningClock.play(listeningType(multiRoleOn), picker()?.getVoice()?.name ?? controller?.getVoiceId() ?? '');
      } else {
        listeningClock.end();
      }
    },
    ttsConfigs,
    bookLang: () => useTTSStore.getState().bookLangs[bookKey] ?? '',
    clearBrowsing() {
      TTSSentenceCache.clearUserBrowsing();
      usePanelStore.getState().setBrowsing(bookKey, undefined);
    },
    log: (message, error) => console.warn(message, error),
  };
}
