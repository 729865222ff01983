export { appEventBus, createEventBus, type AppEvent, type AppEventBus, type AppEventListener, type SyncListener } from './bus.ts';
export { AppEvents, type GlobalMessage, type MessageType } from './names.ts';
