// App events of the front-end core.
export const AppEvents = {
  globalMessage: 'globalMessage',
  globalUserChange: 'globalUserChange',
  libraryPull: 'libraryPull',
  libraryPush: 'libraryPush',
  syncBooks: 'syncBooks',
  importFinal: 'importFinal',
} as const;

export type MessageType = 'success' | 'error' | 'info' | 'warning' | 'loading' | 'open' | 'destroy';

export interface GlobalMessage {
  msgType: MessageType;
  content?: unknown;
  key?: string;
}
