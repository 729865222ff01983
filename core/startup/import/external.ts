// The shell's hand-over of book files: batches taken from the shell's queue,
// file bytes read through their tokens, tokens released when done.
import { asBytes, invoke, listen, ShellEvents } from '@/core/bridge';
import { SerialTaskQueue } from './queue.ts';

export interface ExternalFile {
  token: string;
  name: string;
}

export interface ExternalFileBatch {
  source: 'open' | 'drop';
  files: ExternalFile[];
}

export type ExternalBatchHandler = (batch: ExternalFileBatch) => void;

export interface ShellCalls {
  invoke: typeof invoke;
  listen: typeof listen;
}

const shell: ShellCalls = { invoke, listen };

export async function readExternalFile(file: ExternalFile, calls: ShellCalls = shell): Promise<File> {
  const bytes = asBytes(await calls.invoke('read_external_file', { token: file.token }));
  return new File([bytes as Uint8Array<ArrayBuffer>], file.name);
}

export async function releaseExternalFiles(files: readonly ExternalFile[], calls: ShellCalls = shell): Promise<void> {
  if (files.length === 0) return;
  await calls.invoke('release_external_files', { tokens: files.map((f) => f.token) });
}

/** The page side of the drain: batches wait here until a handler takes them. */
export function createExternalFileDrain(calls: ShellCalls = shell) {
  const queue = new SerialTaskQueue();
  const pending: ExternalFileBatch[] = [];
  let handler: ExternalBatchHandler | null = null;

  const deliver = () => {
    while (handler && pending.length > 0) handler(pending.shift()!);
  };
  const drain = () =>
    queue.run(async () => {
      const batches = await calls.invoke<ExternalFileBatch[] | null>('take_pending_open_files');
      for (const batch of batches ?? []) if (batch && Array.isArray(batch.files)) pending.push(batch);
      deliver();
    });

  /** Registers `next` and drains once listening, so that files queued at start arrive. */
  async function listenExternalFiles(next: ExternalBatchHandler): Promise<() => void> {
    handler = next;
    let unlisten: (() => Promise<void>) | null = null;
    try {
      unlisten = await calls.listen(ShellEvents.externalFiles, () => {
        drain().catch((error: unknown) => console.error('import.drain_failed', error));
      });
    } catch (error) {
      console.error('import.listen_failed', error);
    }
    if (handler === next) {
      deliver();
      drain().catch((error: unknown) => console.error('import.drain_failed', error));
    }
    return () => {
      if (handler === next) handler = null;
      void unlisten?.().catch(() => {});
    };
  }

  return { listenExternalFiles, drain };
}
