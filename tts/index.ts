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
