// The multi-role tab's own state: plans, progress, selection, preview and editor.
import { create } from 'zustand';
import { INITIAL_PROGRESS, type MultiRoleSelection, type PlanDetail, type ShownProgress, type VoicePlans } from '@/tts/multiRole';

export interface EditorState {
  bookKey: string;
  /** The custom plan being edited; null for a new one. */
  planId: string | null;
  name: string;
  detail: PlanDetail | null;
  loading: boolean;
  saving: boolean;
  /** characterId → chosen voice engine id and type. */
  choices: Record<string, { voiceId: string; voiceType: string; voiceName?: string; voiceAvatar?: string }>;
  error: string | null;
}

export interface PreviewState {
  planId: string;
  /** 0..1 over all pieces. */
  progress: number;
}

export interface MultiRolePlanState {
  plans: Record<string, VoicePlans | null>;
  plansLoading: boolean;
  progress: ShownProgress;
  selections: Record<string, MultiRoleSelection | null>;
  enableFailed: boolean;
  uploadPercent: number | null;
  preview: PreviewState | null;
  editor: EditorState | null;
  patch(fields: Partial<Omit<MultiRolePlanState, 'patch' | 'setPlans' | 'setSelection' | 'patchEditor'>>): void;
  setPlans(bookKey: string, plans: VoicePlans | null): void;
  setSelection(bookKey: string, selection: MultiRoleSelection | null): void;
  patchEditor(fields: Partial<EditorState>): void;
}

export const useMultiRolePlanStore = create<MultiRolePlanState>((set, get) => ({
  plans: {},
  plansLoading: false,
  progress: INITIAL_PROGRESS,
  selections: {},
  enableFailed: false,
  uploadPercent: null,
  preview: null,
  editor: null,
  patch: (fields) => set(fields),
  setPlans: (bookKey, plans) => set({ plans: { ...get().plans, [bookKey]: plans } }),
  setSelection: (bookKey, selection) => set({ selections: { ...get().selections, [bookKey]: selection } }),
  patchEditor: (fields) => {
    const editor = get().editor;
    if (editor) set({ editor: { ...editor, ...fields } });
  },
}));
