export { TTS } from './tts.ts';
export type {
  TargetIntersectingDetail,
  TargetState,
  TextWalker,
  TTSOptions,
  TTSOverlayer,
  TTSRenderer,
  WordHighlightOptions,
} from './tts.ts';
export { markSegments, type Granularity } from './segment.ts';
export { languageOf, type SsmlRule } from './ssml.ts';
