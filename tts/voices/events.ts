// Page events of the voices and their samples.
export const VOICE_EVENTS = {
  /** {`voiceId`, `voice`}: a client chose a default voice. */
  initVoiceId: 'initVoiceId',
  /** {`bookKey`}: a sample starts; any other sample stops. */
  voiceHint: 'book-voice-hint',
  /** {`bookKey`, `status` "play" | "stop", `voiceId`}. */
  sampleStatus: 'hInitVoiceStatusChange',
} as const;
