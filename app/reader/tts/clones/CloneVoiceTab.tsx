// The picker's "clone" tab: the user's cloned voices with create, rename and delete.
// PLACEHOLDER: renders nothing yet; the props are the contract.
import type { PickerTabProps } from '../picker/types.ts';

export function CloneVoiceTab(_props: PickerTabProps) {
  return null;
}
