export { claimAudioOutput, registerAudioOutput, resetAudioOutputForTests } from './registry.ts';
