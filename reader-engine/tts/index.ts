export { TTS } from './tts.ts';
export type {
  DrawFunction,
  TargetIntersectingDetail,
  TargetState,
  TextPosition,
  TextPositionFinder,
  TextWalker,
  TTSOptions,
  TTSOverlayer,
  TTSRenderer,
  WordHighlightOptions,
} from './tts.ts';
export type { Granularity } from './segment.ts';
export type { SsmlRule } from './ssml.ts';
