// The read-aloud voice picker.
// PLACEHOLDER: renders nothing yet; the props and handle are the contract.
import { forwardRef, useImperativeHandle } from 'react';
import type { VoicePickerHandle, VoicePickerProps } from './types.ts';

export type * from './types.ts';

export const VoicePicker = forwardRef<VoicePickerHandle, VoicePickerProps>(function VoicePicker(_props, ref) {
  useImperativeHandle(ref, () => ({
    getVoice: () => null,
    stopVoicePreview: () => {},
    reportCurrentVoiceRecent: () => {},
    getMultiRoleSelection: () => null,
  }));
  return null;
});
