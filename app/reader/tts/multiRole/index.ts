// Multi-role reading in the reader: the picker's tab and what the picker and
// the panel call of it.
import { syncMultiRoleConfig } from '@/tts/multiRole';
import { installMultiRoleBookSource } from './bookAccess.ts';

export { MultiRolePlanTab, type MultiRolePlanTabProps } from './MultiRolePlanTab.tsx';
export { MultiRoleDiy } from './MultiRoleDiy.tsx';
export {
  clearMultiRoleSelection,
  enableMultiRoleReading,
  getMultiRoleSelection,
  isMultiRoleReadingRemembered,
  refreshMultiRoleStatus,
  selectMultiRolePlan,
  stopMultiRolePolling,
  stopMultiRolePreview,
} from './flows.ts';
export { refreshMultiRoleEligibility } from './eligibility.ts';
export { savedMark as multiRoleSavedMark } from './bookAccess.ts';
export { useMultiRolePlanStore } from './planStore.ts';

/** Follows the service configuration and lets the SSML transform read the open book (idempotent). */
export function installMultiRole(): void {
  syncMultiRoleConfig();
  installMultiRoleBookSource();
}

// Whoever shows the tab or reads with a plan loads this module first.
installMultiRole();
