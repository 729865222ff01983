// The clone dialog's state and steps: choose or record, upload, confirm,
// clone and wait for demos, then save one with a name and a portrait.
// Every wait is checked against the dialog's session, so work that ends after
// the dialog was closed or restarted changes nothing.
import { create } from 'zustand';
import { buildSettings } from '@/core/env';
import { createCloneTask, createCloneVoice, getCloneDemos, useVoiceStore } from '@/core/stores';
import { normalizeError, reportBusinessExceptionNow } from '@/core/telemetry';
import { uploadFile } from '@/core/transfers';
import { CloneFailure, pollCloneDemos, type DemoResult } from './demoPoller.ts';
import { defaultRecordingLocale } from './languages.ts';
import { RecordingError, startRecording, type ActiveRecording } from './recorder.ts';
import { startRecordingClock, type RecordingTick } from './recordingClock.ts';
import { bareBase64, checkCloneFile, checkPortraitImage, defaultPortraitUrl, OWN_PORTRAIT, type Refusal } from './uploadRules.ts';
import { waveformPeaks } from './waveform.ts';

export type CloneStep = 'selection' | 'upload' | 'recording' | 'confirm' | 'cloning' | 'success' | 'failed';

/** A voice opened for editing. */
export interface CloneInitialData {
  id: string;
  name?: string;
  status?: number;
  avatarUrl?: string;
  previewUrl?: string;
  language?: string;
}

export interface CloneDialogState {
  step: CloneStep;
  editing: CloneInitialData | null;
  language: string;
  file: File | null;
  /** Where the file came from, for the confirm step's "again" action. */
  source: 'upload' | 'recording';
  uploading: boolean;
  /** 0–100 while uploading. */
  uploadPercent: number;
  fileId: string;
  waveform: number[];
  recording: RecordingTick | null;
  voiceId: string;
  results: DemoResult[];
  chosen: string;
  name: string;
  /** 0–6 a default portrait, 7 the own image, -1 the edited voice's current one. */
  portraitIndex: number;
  ownImage: File | null;
  saving: boolean;
  notice: Refusal | null;

  /** `defaultName` is the translated name a clone gets when the service proposes none. */
  open(initial: CloneInitialData | null, options?: { uiLanguage?: string; defaultName?: string }): void;
  close(): void;
  setLanguage(locale: string): void;
  goTo(step: 'selection' | 'upload' | 'recording'): void;
  chooseFile(file: File): Promise<void>;
  startRecording(): Promise<void>;
  stopRecording(): Promise<void>;
  startCloning(): Promise<void>;
  chooseResult(id: string): void;
  setName(name: string): void;
  setPortrait(index: number): void;
  setOwnImage(file: File): void;
  save(): Promise<boolean>;
}

/** The progress bar's stage (1–4), or 0 where it is hidden. */
export function progressStage(step: CloneStep, editing: boolean): number {
  if (editing || step === 'failed') return 0;
  return { selection: 1, upload: 1, recording: 1, confirm: 2, cloning: 3, success: 4 }[step];
}

const FRESH = {
  step: 'selection' as CloneStep,
  editing: null,
  file: null,
  source: 'upload' as const,
  uploading: false,
  uploadPercent: 0,
  fileId: '',
  waveform: [],
  recording: null,
  voiceId: '',
  results: [],
  chosen: '',
  name: '',
  portraitIndex: 0,
  ownImage: null,
  saving: false,
  notice: null,
};

// What a session holds that is no state to render.
let session = 0;
let upload: AbortController | null = null;
let polling: AbortController | null = null;
let recorder: ActiveRecording | null = null;
let stopClock: (() => void) | null = null;
let stopping: Promise<void> | null = null;
let defaultName = '';
let starting = false;

function endWork(): void {
  upload?.abort();
  polling?.abort();
  stopClock?.();
  recorder?.cancel();
  upload = polling = recorder = null;
  stopClock = null;
  stopping = null;
}

function reportFailure(scene: string, voiceId: string, error: unknown): void {
  const { errorCode, errorMsg } = error instanceof CloneFailure ? error : normalizeError(error);
  void reportBusinessExceptionNow('CLONE_FAILED', { scene, voiceId, errorCode, errorMsg });
}

const isAbort = (error: unknown) => (error as { name?: string } | null)?.name === 'AbortError' || (error as { name?: string } | null)?.name === 'CanceledError';

export const useVoiceCloneStore = create<CloneDialogState>((set, get) => {
  const current = (mine: number) => mine === session;

  async function uploadChosen(file: File, back: 'selection' | 'recording'): Promise<void> {
    const mine = session;
    upload?.abort();
    const controller = new AbortController();
    upload = controller;
    set({ file, step: back === 'selection' ? 'upload' : 'recording', uploading: true, uploadPercent: 0, notice: null, waveform: [] });
    try {
      const result = await uploadFile(
        file,
        ({ progress, total }) => {
          if (current(mine) && total > 0 && progress >= 0) set({ uploadPercent: Math.min(99, Math.floor((progress / total) * 100)) });
        },
        undefined,
        controller.signal,
      );
      if (!current(mine)) return;
      set({ fileId: result.remoteFileId, uploading: false, uploadPercent: 100, step: 'confirm' });
      void waveformPeaks(file).then(
        (peaks) => current(mine) && set({ waveform: peaks }),
        (error) => console.warn('The waveform could not be drawn', error),
      );
    } catch (error) {
      if (!current(mine) || controller.signal.aborted) return;
      console.warn('The clone recording could not be uploaded', error);
      set({ uploading: false, step: back, notice: { key: 'common_upload_failed' } });
    } finally {
      if (upload === controller) upload = null;
    }
  }

  return {
    ...FRESH,
    language: 'en-US',

    open(initial, options = {}) {
      defaultName = options.defaultName ?? '';
      endWork();
      session += 1;
      const host = buildSettings().staticHost;
      const defaultIndex = initial?.avatarUrl ? Array.from({ length: 7 }, (_, i) => defaultPortraitUrl(host, i + 1)).indexOf(initial.avatarUrl) : 0;
      set({
        ...FRESH,
        language: defaultRecordingLocale(initial?.language ?? options.uiLanguage),
        editing: initial,
        step: initial ? 'success' : 'selection',
        name: initial?.name ?? '',
        portraitIndex: initial?.avatarUrl ? defaultIndex : 0,
      });
    },

    close() {
      endWork();
      session += 1;
      set({ ...FRESH });
    },

    setLanguage: (language) => set({ language }),

    goTo(step) {
      if (get().step === 'recording' && recorder) return;
      upload?.abort();
      set({ step, notice: null, uploading: false, source: step === 'recording' ? 'recording' : 'upload', recording: null });
    },

    async chooseFile(file) {
      const refusal = checkCloneFile(file);
      if (refusal) return void set({ notice: refusal });
      set({ source: 'upload' });
      await uploadChosen(file, 'selection');
    },

    async startRecording() {
      if (recorder || starting || get().uploading) return;
      const mine = session;
      set({ step: 'recording', source: 'recording', notice: null, recording: null });
      let active: ActiveRecording;
      starting = true;
      try {
        active = await startRecording();
      } catch (error) {
        if (current(mine)) set({ notice: { key: error instanceof RecordingError ? error.key : 'voice_record_failed' } });
        return;
      } finally {
        starting = false;
      }
      if (!current(mine)) return active.cancel();
      recorder = active;
      stopClock = startRecordingClock(
        (tick) => current(mine) && set({ recording: tick }),
        () => void get().stopRecording(),
      );
    },

    stopRecording() {
      // The automatic stop and a click may meet; the recording ends once.
      if (stopping) return stopping;
      const active = recorder;
      const tick = get().recording;
      if (!active || !tick?.canStop) return Promise.resolve();
      const mine = session;
      stopping = (async () => {
        stopClock?.();
        stopClock = null;
        const file = await active.stop();
        recorder = null;
        if (!current(mine)) return;
        set({ recording: null });
        await uploadChosen(file, 'recording');
      })().finally(() => {
        if (current(mine)) stopping = null;
      });
      return stopping;
    },

    async startCloning() {
      const mine = session;
      const { fileId } = get();
      set({ step: 'cloning', notice: null });
      let voiceId = '';
      try {
        const answer = await createCloneTask(fileId);
        voiceId = answer?.data?.voiceId ?? '';
        if (!voiceId) throw new CloneFailure(answer?.code ?? 'UNKNOWN', answer?.message ?? answer?.msg ?? 'No voice id');
      } catch (error) {
        if (!current(mine)) return;
        reportFailure('clone_task', '', error);
        return void set({ step: 'failed' });
      }
      if (!current(mine)) return;
      set({ voiceId });
      const controller = new AbortController();
      polling = controller;
      try {
        const outcome = await pollCloneDemos(voiceId, { fetchDemos: (id) => getCloneDemos(id, controller.signal), signal: controller.signal });
        if (!current(mine)) return;
        set({ results: outcome.results, chosen: outcome.results[0]!.id, name: outcome.defaultTitle || defaultName, step: 'success' });
      } catch (error) {
        if (!current(mine) || isAbort(error)) return;
        reportFailure('clone_task', voiceId, error);
        set({ step: 'failed' });
      } finally {
        if (polling === controller) polling = null;
      }
    },

    chooseResult: (chosen) => set({ chosen }),
    setName: (name) => set({ name, notice: null }),
    setPortrait: (portraitIndex) => set({ portraitIndex, notice: null }),

    setOwnImage(file) {
      const refusal = checkPortraitImage(file);
      if (refusal) return void set({ notice: refusal });
      set({ ownImage: file, portraitIndex: OWN_PORTRAIT, notice: null });
    },

    async save() {
      const state = get();
      if (state.saving || state.step !== 'success') return false;
      const name = state.name.trim();
      if (!name) {
        set({ notice: { key: 'voice_enter_name' } });
        return false;
      }
      const mine = session;
      set({ saving: true, notice: null });
      const voiceId = state.editing?.id ?? state.voiceId;
      try {
        let portrait: string;
        if (state.portraitIndex === OWN_PORTRAIT && state.ownImage) portrait = await bareBase64(state.ownImage);
        else if (state.portraitIndex < 0) portrait = state.editing?.avatarUrl ?? '';
        else portrait = defaultPortraitUrl(buildSettings().staticHost, state.portraitIndex + 1);
        if (state.editing && state.editing.status !== 4) {
          await useVoiceStore.getState().updateVoice(voiceId, { title: name, portrait });
        } else {
          const demoVoiceAudio = state.editing ? (state.editing.previewUrl ?? '') : (state.results.find((r) => r.id === state.chosen)?.audioUrl ?? '');
          await createCloneVoice({ demoVoiceAudio, voiceId, title: name, portrait });
          await useVoiceStore.getState().fetchVoices(true);
        }
      } catch (error) {
        if (!current(mine)) return false;
        reportFailure('save_metadata', voiceId, error);
        set({ saving: false, step: 'failed' });
        return false;
      }
      if (current(mine)) get().close();
      return true;
    },
  };
});
