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

export type StatusClass = 'pending' | 'ready' | 'failed' | 'unknown';

export type SelectedType = 'NONE' | 'SMART' | 'CUSTOM';

export interface PlanSelected {
  selectedType: SelectedType | string;
  selectedId?: string;
}

export interface VoiceBinding {
  characterId: string;
  voiceType?: string;
  voiceId: string;
}

export interface PreviewScript {
  voiceId?: string;
  voiceEngine?: string;
  voiceType?: string;
  text?: string;
  voiceName?: string;
  voiceAvatar?: string;
}

export interface VoicePlan {
  planId: string;
  planName?: string;
  name?: string;
  planType?: 'SMART' | 'CUSTOM' | string;
  bindings?: VoiceBinding[] | Record<string, VoiceBinding>;
  previewScripts?: PreviewScript[];
}

export interface VoicePlans {
  selected?: PlanSelected | null;
  smartPlan?: VoicePlan | null;
  customPlans?: VoicePlan[];
}

/** One role of the plan editor, with the voice bound to it. */
export interface RoleItem {
  characterId: string;
  name?: string;
  roleName?: string;
  gender?: 'FEMALE' | 'MALE' | string;
  ageGroup?: string;
  desc?: string;
  classicLines?: string;
  voiceType?: string;
  voiceId?: string;
  voiceName?: string;
  voiceAvatar?: string;
  voiceEngine?: string;
  previewUrl?: string;
  lang?: string;
  langDetail?: string;
}

export interface RoleGroup {
  groupType?: 'MAIN' | 'MORE' | 'OTHER' | string;
  type?: string;
  items: RoleItem[];
}

export interface PlanDetail {
  planId?: string;
  planName?: string;
  roleGroups: RoleGroup[];
}
