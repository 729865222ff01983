// Cloned voices: the clone dialog's steps and the rules, clocks and capture it uses.
export { useVoiceCloneStore, progressStage, type CloneDialogState, type CloneInitialData, type CloneStep } from './cloneDialogStore.ts';
export { RECORDING_LANGUAGES, defaultRecordingLocale, languageLabel, recordingLanguage, type RecordingLanguage } from './languages.ts';
export { CLONE_EXTENSIONS, OWN_PORTRAIT, DEFAULT_PORTRAITS, defaultPortraitUrl, dragHasFiles, type Refusal } from './uploadRules.ts';
export { MIN_RECORDING_S, MAX_RECORDING_S } from './recordingClock.ts';
export type { DemoResult } from './demoPoller.ts';
export { replacementVoice } from './replacement.ts';
