// Read-aloud: loaded on demand by the reader.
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
