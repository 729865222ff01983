// The picker's "multiRole" tab: status, voice plans and the plan editor.
// PLACEHOLDER: renders nothing yet; the props are the contract.
import type { MultiRoleSelection } from '@/tts/multiRole';
import type { PickerTabProps } from '../picker/types.ts';

export interface MultiRolePlanTabProps extends PickerTabProps {
  /** A plan was chosen; `playImmediate` when reading should restart with it. */
  onSelectPlan(selection: MultiRoleSelection, playImmediate: boolean): void;
}

export function MultiRolePlanTab(_props: MultiRolePlanTabProps) {
  return null;
}
