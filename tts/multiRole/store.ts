// Multi-role reading's page-wide state, from the service configuration's `multiRole`.
import { create } from 'zustand';
import type { MultiRoleSelection, MultiRoleStatus } from './types.ts';

export interface MultiRoleConfigState {
  enabled: boolean;
  supportedLanguages: string[];
  /** The speech host for multi-role reading. */
  wsTtsHost: string;
  /** Multi-role reading is on for the current book. */
  readingEnabled: boolean;
  isBookEligible: boolean;
  status: MultiRoleStatus | null;
  statusLoading: boolean;
  enableLoading: boolean;
  /** Per book key: the plan selection not yet read by a run. */
  pendingSelections: Record<string, MultiRoleSelection | null>;
  setConfig(config: { enabled: boolean; supportedLanguages?: string[]; wsTtsHost?: string }): void;
  setReadingEnabled(on: boolean): void;
  setIsBookEligible(eligible: boolean): void;
  setStatus(status: MultiRoleStatus | null): void;
  setStatusLoading(on: boolean): void;
  setEnableLoading(on: boolean): void;
  setPendingSelection(bookKey: string, selection: MultiRoleSelection | null): void;
}

export const useMultiRoleConfigStore = create<MultiRoleConfigState>((set, get) => ({
  enabled: false,
  supportedLanguages: [],
  wsTtsHost: '',
  readingEnabled: false,
  isBookEligible: false,
  status: null,
  statusLoading: false,
  enableLoading: false,
  pendingSelections: {},
  setConfig: ({ enabled, supportedLanguages = [], wsTtsHost = '' }) =>
    set(enabled ? { enabled, supportedLanguages, wsTtsHost } : { enabled, supportedLanguages, wsTtsHost, readingEnabled: false, isBookEligible: false, status: null }),
  setReadingEnabled: (readingEnabled) => set({ readingEnabled }),
  setIsBookEligible: (isBookEligible) => set({ isBookEligible }),
  setStatus: (status) => set({ status }),
  setStatusLoading: (statusLoading) => set({ statusLoading }),
  setEnableLoading: (enableLoading) => set({ enableLoading }),
  setPendingSelection: (bookKey, selection) => set({ pendingSelections: { ...get().pendingSelections, [bookKey]: selection } }),
}));
