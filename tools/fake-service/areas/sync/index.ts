// The sync model of the service: one state per fake process behind the shelf,
// group, note, bookmark, setting, upload and object-store routes.
import { onReset, type RouteHandler } from '../../service.ts';
import { registerSyncControl } from './control.ts';
import { registerGroupRoutes } from './groups.ts';
import { registerMarkRoutes } from './marks.ts';
import { registerObjectRoutes, storeObject } from './objects.ts';
import { registerSettingRoutes } from './settings.ts';
import { registerShelfRoutes } from './shelf.ts';
import { createSyncState, resetSyncState, type SyncState } from './state.ts';
import { registerUploadRoutes } from './uploads.ts';

export type { SyncSeed, SeededObject, PartialUpload, PartialUploadSession, StoredObjectView, SyncStateView } from './control.ts';
export type { SyncKnobs } from './state.ts';

/** Registers the sync routes; answers the model, for areas that read it, and the store other areas keep files in. */
export function registerSyncRoutes(routes: Map<string, RouteHandler>): { state: SyncState; store(bytes: Buffer, name: string, bizType: string): { fileId: string } } {
  const state = createSyncState();
  registerShelfRoutes(routes, state);
  registerGroupRoutes(routes, state);
  registerMarkRoutes(routes, state);
  registerSettingRoutes(routes, state);
  registerUploadRoutes(routes, state);
  registerObjectRoutes(routes, state);
  registerSyncControl(routes, state);
  onReset(routes, () => resetSyncState(state));
  return { state, store: (bytes, name, bizType) => storeObject(state, bytes, name, bizType) };
}
