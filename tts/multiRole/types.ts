// Multi-role reading records shared by the picker, the panel and the service calls.

export type SharedParseStatus = 'QUEUED' | 'PROCESSING' | 'SUCCESS' | 'PARTIAL_SUCCESS' | 'PARTIAL_RETRY_REQUIRED' | 'FAILED';

export interface MultiRoleStatus {
  contentResourceId?: string;
  sharedParseStatus?: SharedParseStatus | string;
  progress?: { phase?: string; percent?: number; estimatedRemainingSeconds?: number };
}

/** The picker's plan selection, as the panel starts reading with it. */
export interface MultiRoleSelection {
  planType: 'SMART' | 'CUSTOM';
  planId: string;
  name: string;
  /** Engine id of the plan's first preview voice. */
  previewVoiceId: string;
  previewVoiceLang?: string;
  previewVoiceType?: string;
  previewVoiceName?: string;
}
