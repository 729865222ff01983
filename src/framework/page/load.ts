// Loads the page scripts into the test's window the way the shell installs
// them: bootstrap, then the transport with the key, then plugin scripts.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

export const TEST_KEY = 'k3y-for-tests<&>()[]';

function source(name: string): string {
  // Under jsdom import.meta.url is not a file URL; the runner starts in the repository.
  return readFileSync(join(process.cwd(), 'src/framework/page', `${name}.js`), 'utf8');
}

export function runScript(text: string): void {
  // Indirect eval runs the text in global scope, as a user script would.
  (0, eval)(text);
}

export function bootstrapText(): string {
  return source('bootstrap');
}

export function transportText(key = TEST_KEY): string {
  return source('transport').split('__INVOKE_KEY__').join(JSON.stringify(key));
}

export function install(options: { linkInterception?: boolean } = {}): void {
  runScript(source('bootstrap'));
  runScript(transportText());
  if (options.linkInterception) runScript(source('link_interception'));
}

export type Internals = {
  toIpcKey: string;
  transformCallback(callback: (data: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, data: unknown): void;
  runBytesCallback(id: number, errorId: number, url: string): void;
  invoke(cmd: string, payload?: unknown, options?: unknown): Promise<unknown>;
  dispatchEvent(event: string, payload: unknown, listeners: [number, number][]): void;
  postMessage(message: unknown): void;
};

export function internals(): Internals {
  return (window as unknown as { __FOLIVOX_INTERNALS__: Internals }).__FOLIVOX_INTERNALS__;
}

// What the page posted through window.ipc.postMessage, parsed.
export function capturePosts(): { posted: string[]; messages: () => Record<string, unknown>[] } {
  const posted: string[] = [];
  (window as unknown as { ipc: unknown }).ipc = { postMessage: (text: string) => posted.push(text) };
  return { posted, messages: () => posted.map((text) => JSON.parse(text) as Record<string, unknown>) };
}
