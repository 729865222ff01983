// The media-menu commands to the shell: sent only from the desktop shell on
// a Mac (elsewhere the shell drops them), each kind queued behind its last
// call so they arrive in order; failures are only logged.
import { invoke, isDesktopHost } from '@/core/bridge';

export function sendsMediaCommands(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform, desktop: boolean = isDesktopHost()): boolean {
  return desktop && platform.includes('Mac');
}

export type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** One ordered channel of calls of one kind. */
export function createCallQueue(tag: string, send: Invoke = invoke as Invoke, enabled: () => boolean = () => sendsMediaCommands()) {
  let last: Promise<unknown> = Promise.resolve();
  return (command: string, args: Record<string, unknown>): Promise<unknown> => {
    if (!enabled()) return last;
    last = last.then(() => send(command, args)).catch((error: unknown) => console.warn(tag, command, error));
    return last;
  };
}
