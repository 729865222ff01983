// Read-aloud, loaded on demand by the reader: the streaming speech client,
// the read-aloud text and the synthesised sentence cache.
export {
  createSpeechService,
  getTTSAccessRegion,
  getTTSDeviceRegion,
  isTTSForceDefault,
  shouldProbeTTSDomain,
  toVoiceLibrary,
  redactSpeechUrl,
  TTSAuthError,
  TTSNotConfiguredError,
  TTS_REGION_DOMESTIC,
  TTS_REGION_OVERSEAS,
  type SpeechService,
  type TTSServiceSettings,
} from './protocol/speechService.ts';
export { TTSWebSocketClient } from './protocol/client.ts';
export { TTSStreamScheduler } from './protocol/scheduler.ts';
export { WebSocketTTSManager, TTS_EVENTS, type ManagerDependencies } from './protocol/manager.ts';
export { getTTSManager, onTTSEndpointProbing } from './protocol/instance.ts';
export type * from './protocol/types.ts';
export { AUTO_SKIP_RULES, WEB_ADDRESS_SOURCE, MAX_BRACKET_SKIP, getActiveSkipRules, type AutoSkipRule } from './text/rules.ts';
export { SECTION_TERMINATOR, sectionPlainText, rangeFromTextOffset, walkSectionText, type WalkStart } from './text/walk.ts';
export { extractSectionTextWithSkips, filterSkippedText, originalOffsetOf, type SkipRange, type SkipSegment, type SectionTextWithSkips } from './text/skips.ts';
export { cutTextNearWords, cutTextToSpec, type SizeRecord, type SizeSpec } from './text/cut.ts';
export { extractBatch, SectionTextCache, type ChunkResult, type ReadingView, type TextCursor } from './text/batches.ts';
export { bookTextLanguage, detectDominantLanguage, identifyBookLanguage, languageOfAlias, setBookLanguageLookup } from './text/language.ts';
export { TTSTextCursor, type SentencePosition, type TextCursorOptions } from './text/textCursor.ts';
export { useTTSTextCursor } from './text/useTTSTextCursor.ts';
export { pcmToWav, PcmAudioAccumulator } from './audio/wav.ts';
export { TTSSentenceCache, type SynthesizedSentence } from './audio/sentenceCache.ts';
export { preloadAudioStream, PdfSentencePlacer, type PdfTextLocation, type PreloadPayload } from './audio/preload.ts';
export { setTTSStreamManager, type StreamedSentence, type TTSStreamManager, type TTSStreamParams, type VoiceTiming } from './audio/streamSource.ts';
export * from './voices/index.ts';
export { WebSpeechClient, NativeTTSController, type NativeTTSState } from './system/index.ts';
export { NO_VOICE_MESSAGE, PLATFORM_FAILURE_MESSAGE, VOICE_GONE_MESSAGE, type WebSpeechClientOptions } from './system/WebSpeechClient.ts';
export { useMultiRoleConfigStore, type MultiRoleConfigState, type MultiRoleSelection } from './multiRole/index.ts';
export { OnlineVoiceClient, detectPdfLanguage, AUDIO_CLOCK_TICK, type OnlineVoiceClientDeps, type OnlineVoiceHooks } from './playback/OnlineVoiceClient.ts';
export { setReadAloudFlags, readAloudFlags, type ReadAloudFlags } from './playback/state.ts';
export { howlerSound, type SoundFactory, type SoundLike } from './playback/sound.ts';
export { findSentenceRange, findTextAcrossSections, splitByTextNode } from './playback/sentenceRange.ts';
export { SENTENCE_HIGHLIGHT } from './playback/highlighter.ts';
export { WSTTSController, PdfTTSBufferController, isPausedLike, newBatchId, subtitleBoundary } from './controller/index.ts';
export type {
  ControllerManager,
  PdfHighlighterLike,
  PdfNativeReaderLike,
  PdfReaderState,
  ReadAloudControllerDeps,
  ReadAloudControllerOptions,
  ReadAloudState,
  SpeakInput,
  TTSTextCursorLike,
} from './controller/types.ts';
