// The paired upload page's session and transfer queue: one file at a time,
// hashed, initialised, sent in 1 MiB chunks from what the service already
// holds, and committed.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { bindErrorKey, CHUNK_BYTES, endsPairing, extensionOf, sameFile, speedText, totalChunks, type UploadPageSettings } from './pairing.ts';
import { WebImportError, type WebImportApi, type WebSession } from './web-import-api.ts';

export type EntryStatus = 'queued' | 'hashing' | 'uploading' | 'success' | 'failed';

export interface TransferEntry {
  id: string;
  file: File;
  name: string;
  size: number;
  status: EntryStatus;
  progress: number;
  speedText: string;
  error?: string;
}

export interface QueueState {
  session: WebSession | null;
  entries: TransferEntry[];
  /** Set when the pairing ended; the page shows it and clears the code. */
  sessionLost: number;
}

export interface QueueDeps {
  api: WebImportApi;
  md5(file: File, signal: AbortSignal): Promise<string>;
  webClientId(): string;
  log(event: string, detail: Record<string, unknown>): void;
  now?: () => number;
  randomHex?: () => string;
}

export type BindResult = { ok: true; session: WebSession } | { ok: false; errorKey: string | null; message: string };

export interface UploadQueue {
  store: StoreApi<QueueState>;
  bind(pairingCode: string): Promise<BindResult>;
  /** Adds files (newest batch first); answers the refused names. */
  addFiles(files: File[]): string[];
  remove(id: string): void;
  idle(): Promise<void>;
}

const hex = () => Array.from(crypto.getRandomValues(new Uint8Array(4)), (b) => b.toString(16).padStart(2, '0')).join('');

export function createUploadQueue(settings: UploadPageSettings, deps: QueueDeps): UploadQueue {
  const now = deps.now ?? Date.now;
  const randomHex = deps.randomHex ?? hex;
  const store = createStore<QueueState>(() => ({ session: null, entries: [], sessionLost: 0 }));
  const running = new Map<string, { abort: AbortController; transferId?: string }>();
  let loop: Promise<void> | null = null;

  const patch = (id: string, change: Partial<TransferEntry>) =>
    store.setState((state) => ({ entries: state.entries.map((entry) => (entry.id === id ? { ...entry, ...change } : entry)) }));

  function endPairing(): void {
    for (const item of running.values()) item.abort.abort();
    store.setState((state) => ({ session: null, entries: [], sessionLost: state.sessionLost + 1 }));
  }

  async function transfer(entry: TransferEntry, session: WebSession, signal: AbortSignal, job: { transferId?: string }): Promise<void> {
    patch(entry.id, { status: 'hashing', progress: 0 });
    const hash = await deps.md5(entry.file, signal);
    const total = totalChunks(entry.size);
    const init = await deps.api.init(
      {
        sessionId: session.sessionId,
        bindToken: session.bindToken,
        fileName: entry.name,
        fileSize: entry.size,
        fileHash: hash,
        ext: extensionOf(entry.name),
        bizType: settings.bizType,
        chunkSize: CHUNK_BYTES,
        totalChunks: total,
      },
      signal,
    );
    job.transferId = init.transferId;
    const commit = () => deps.api.commit(init.transferId, { bindToken: session.bindToken, finalHash: hash, sessionId: session.sessionId }, signal);
    if (init.uploadStatus === 2) {
      await commit();
      return;
    }
    // `currentIndex` counts the chunks the service has stored: sending
    // resumes there, and only a transfer holding them all commits at once.
    const start = init.uploadStatus === 0 ? 0 : Math.min(init.currentIndex, total);
    patch(entry.id, { status: 'uploading', progress: Math.min(Math.round((start / Math.max(total, 1)) * 100), 99) });
    const began = now();
    let sent = 0;
    for (let index = start; index < total; index++) {
      const chunk = entry.file.slice(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES);
      const form = new FormData();
      form.append('bindToken', session.bindToken);
      form.append('chunk', chunk, entry.name);
      form.append('sessionId', session.sessionId);
      await deps.api.chunk(init.transferId, index, form, signal);
      sent += chunk.size;
      const stored = Math.min(entry.size, (index + 1) * CHUNK_BYTES);
      patch(entry.id, { progress: Math.min(Math.round((stored / entry.size) * 100), 99), speedText: speedText(sent, now() - began) });
    }
    await commit();
  }

  async function runLoop(): Promise<void> {
    for (;;) {
      const session = store.getState().session;
      const next = store.getState().entries.find((entry) => entry.status === 'queued');
      if (!session || !next) return;
      const abort = new AbortController();
      const job: { abort: AbortController; transferId?: string } = { abort };
      running.set(next.id, job);
      try {
        await transfer(next, session, abort.signal, job);
        if (!abort.signal.aborted) patch(next.id, { status: 'success', progress: 100 });
      } catch (error) {
        if (abort.signal.aborted) continue;
        const code = error instanceof WebImportError ? error.code : undefined;
        deps.log('web_import.transfer_failed', { code, error: String((error as Error)?.message ?? error) });
        if (endsPairing(code)) {
          endPairing();
          return;
        }
        patch(next.id, { status: 'failed', error: 'Upload failed' });
      } finally {
        running.delete(next.id);
      }
    }
  }

  function pump(): void {
    loop ??= runLoop().finally(() => {
      loop = null;
      // a file queued while the last one finished
      if (store.getState().session && store.getState().entries.some((e) => e.status === 'queued')) pump();
    });
  }

  return {
    store,
    async bind(pairingCode) {
      try {
        const session = await deps.api.bind({ pairingCode, webClientId: deps.webClientId(), ...(settings.importType ? { importType: settings.importType } : {}) });
        store.setState({ session });
        pump();
        return { ok: true, session };
      } catch (error) {
        const failure = error instanceof WebImportError ? error : new WebImportError(String((error as Error)?.message ?? ''));
        return { ok: false, errorKey: bindErrorKey(failure.code, failure.reason), message: failure.message };
      }
    },
    addFiles(files) {
      if (!store.getState().session) return [];
      const refused: string[] = [];
      const known = [...store.getState().entries];
      const added: TransferEntry[] = [];
      for (const file of files) {
        if (!settings.extensions.includes(extensionOf(file.name))) {
          refused.push(file.name);
          continue;
        }
        if ([...known, ...added].some((entry) => sameFile(entry, file))) continue;
        added.push({ id: `${file.name}-${file.size}-${now()}-${randomHex()}`, file, name: file.name, size: file.size, status: 'queued', progress: 0, speedText: '-' });
      }
      if (added.length) {
        store.setState((state) => ({ entries: [...added.reverse(), ...state.entries] }));
        pump();
      }
      return refused;
    },
    remove(id) {
      const job = running.get(id);
      const session = store.getState().session;
      store.setState((state) => ({ entries: state.entries.filter((entry) => entry.id !== id) }));
      if (!job) return;
      job.abort.abort();
      running.delete(id);
      if (job.transferId && session) {
        deps.api.cancel(job.transferId, { sessionId: session.sessionId, bindToken: session.bindToken, reason: 'WEB_CANCEL' }).catch((error: unknown) => deps.log('web_import.cancel_failed', { error: String((error as Error)?.message ?? error) }));
      }
    },
    idle: () => loop ?? Promise.resolve(),
  };
}
