// The audited command call: an operation id goes to the shell and the
// outcome is logged, so both sides' logs can be joined.
import { invoke, type InvokeArgs } from '@/core/bridge/index.ts';
import { flushDiagnosticLogs } from './install.ts';
import { logger } from './logger.ts';

const categories: Record<string, string> = {
  initialize_storage: 'app',
  ensure_desktop_guest: 'auth',
  get_auth_state: 'auth',
  get_webview_request_context: 'auth',
  start_desktop_auth: 'auth',
  logout_account: 'auth',
  check_update: 'update',
  download_update: 'update',
  prepare_for_update: 'update',
  install_update: 'update',
};

// These may end the program; what was logged before must reach the shell.
const flushFirst = new Set(['install_update', 'prepare_for_update']);

export function commandCategory(command: string): string | undefined {
  return Object.hasOwn(categories, command) ? categories[command] : undefined;
}

function isPlainArgs(args: InvokeArgs | undefined): args is Record<string, unknown> | undefined {
  return !(args instanceof ArrayBuffer || ArrayBuffer.isView(args) || Array.isArray(args));
}

export function nativeErrorCode(error: unknown): string {
  const code = typeof error === 'object' && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : 'NATIVE_COMMAND_FAILED';
}

export async function invokeNative<T = unknown>(command: string, args?: InvokeArgs, options?: unknown): Promise<T> {
  const category = commandCategory(command);
  if (!category || !isPlainArgs(args)) return invoke<T>(command, args ?? {}, options);

  const operationId = crypto.randomUUID();
  const event = `${category}.${command}`;
  logger.info(event, { operationId, status: 'started' });
  if (flushFirst.has(command)) await flushDiagnosticLogs().catch(() => {});

  const started = performance.now();
  const elapsed = () => Math.round(performance.now() - started);
  try {
    const result = await invoke<T>(command, { ...args, operationId }, options);
    logger.info(event, { operationId, status: 'succeeded', elapsedMs: elapsed() });
    return result;
  } catch (error) {
    logger.error(event, { operationId, status: 'failed', errorCode: nativeErrorCode(error), elapsedMs: elapsed() });
    throw error;
  }
}
