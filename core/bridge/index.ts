// The page's only way to the desktop shell.
export { isDesktopHost, type FolivoxInternals } from './internals.ts';
export {
  invoke,
  listen,
  once,
  getAppVersion,
  openUrl,
  asBytes,
  type InvokeArgs,
  type ShellEvent,
  type EventHandler,
  type Unlisten,
} from './invoke.ts';
export { openExternalUrl, openHttpUrl } from './links.ts';
export { currentWindow, type WindowTheme } from './window.ts';
export { ShellEvents } from './events.ts';
export {
  getApiSession,
  assertSessionCurrent,
  registerInFlightRequest,
  ApiSessionChangedError,
  resetApiSessionForTests,
  type ApiSession,
} from './session.ts';
export { registerShutdownTask, runShutdownTasks, type ShutdownTask } from './shutdown.ts';
