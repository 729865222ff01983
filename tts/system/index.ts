export { WebSpeechClient } from './WebSpeechClient.ts';
export { NativeTTSController, type NativeTTSState } from './NativeTTSController.ts';
