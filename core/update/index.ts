// The page's side of the shell's updater: state, toast, banner and dialog.
export { DesktopUpdateProvider, useDesktopUpdate, OUTSIDE_PROVIDER_MESSAGE, type DesktopUpdateValue } from './DesktopUpdateProvider.tsx';
export { createUpdateController, CHECK_INTERVAL_MS, type UpdateController, type UpdateControllerOptions, type UpdateState, type UpdateTimers } from './controller.ts';
export { updateClient } from './client.ts';
export { formatUpdateSize, normalizeUpdateError, progressPercent } from './format.ts';
export type { UpdateCheckReply, UpdateClient, UpdateError, UpdateInfo, UpdateProgress, UpdateStatus } from './types.ts';
