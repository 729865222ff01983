// The plain chunked upload through the service: init tells how many chunks
// it already stores, the rest go up one by one, then commit joins them.
import { md5OfBlob } from './md5.ts';
import { extensionOf, pathId } from './paths.ts';
import { speedSince } from './progress.ts';
import { callService } from './service.ts';
import type { ProgressListener, UploadResult } from './types.ts';

export const CHUNK_BYTES = 1024 * 1024;
export const INIT_PATH = '/api/files/uploads/init';
export const chunkPath = (uploadId: string, index: number) => `/api/files/uploads/chunk/${pathId(uploadId)}/${index}`;
export const commitPath = (uploadId: string) => `/api/files/uploads/commit/${pathId(uploadId)}`;

export interface InitReply {
  /** 0 new, 2 already stored, anything else partly uploaded. */
  uploadStatus?: number;
  /** How many chunks the service already stores. */
  currentIndex?: number;
  uploadId?: string;
}

/** Where to go on after init: the first chunk to send, or null when all are stored. */
export function firstMissingChunk(reply: InitReply, totalChunks: number): number | null {
  if (reply.uploadStatus === 0) return 0;
  const stored = Number(reply.currentIndex);
  if (!Number.isInteger(stored) || stored < 0) return 0;
  return stored >= totalChunks ? null : stored;
}

export interface ChunkedUploaderOptions {
  file: File | Blob;
  onProgress?: ProgressListener;
  onError?: (error: unknown) => void;
  onFinish?: (result: UploadResult) => void;
  bizType?: string;
}

export class ChunkedUploader {
  private cancelled = false;
  private readonly totalChunks: number;

  constructor(private readonly options: ChunkedUploaderOptions) {
    this.totalChunks = Math.max(1, Math.ceil(options.file.size / CHUNK_BYTES));
  }

  async getFileHash(): Promise<string> {
    try {
      return await md5OfBlob(this.options.file);
    } catch (error) {
      throw new Error('文件读取失败!', { cause: error });
    }
  }

  cancel(): void {
    this.cancelled = true;
  }

  /** Hashes, asks the service what it holds and uploads the rest; outcomes go to the callbacks. */
  async fileCheck(): Promise<void> {
    const { file, bizType } = this.options;
    let hash: string;
    let reply: InitReply;
    try {
      hash = await this.getFileHash();
      const fileName = ((file as File).name ?? '').split(/[\\/]/).pop() ?? '';
      reply = await callService<InitReply>('POST', INIT_PATH, {
        fileName,
        ext: extensionOf(fileName),
        fileSize: file.size,
        chunkSize: CHUNK_BYTES,
        totalChunks: this.totalChunks,
        fileHash: hash,
        ...(bizType !== undefined ? { bizType } : {}),
      });
    } catch (error) {
      this.fail(new Error('File upload check failed', { cause: error }));
      return;
    }
    if (reply?.uploadStatus === 2) {
      console.log('the file exists already, not uploaded again');
      this.options.onFinish?.({ remoteFileId: String(reply.uploadId ?? ''), exist: 1 });
      return;
    }
    const uploadId = String(reply?.uploadId ?? '');
    const first = firstMissingChunk(reply ?? {}, this.totalChunks);
    try {
      if (first !== null && !(await this.sendChunks(uploadId, first))) return;
    } catch (error) {
      this.fail(error);
      return;
    }
    await this.commit(uploadId, hash);
  }

  // False when cancelled before the last chunk.
  private async sendChunks(uploadId: string, from: number): Promise<boolean> {
    const { file, onProgress } = this.options;
    const started = performance.now();
    for (let index = from; index < this.totalChunks; index++) {
      if (this.cancelled) {
        console.log('Upload cancelled');
        return false;
      }
      const form = new FormData();
      form.append('chunk', file.slice(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES));
      try {
        await callService('PUT', chunkPath(uploadId, index), form);
      } catch (error) {
        throw new Error('File chunk upload failed', { cause: error });
      }
      const sent = index + 1;
      onProgress?.({ progress: sent, total: this.totalChunks, transferSpeed: speedSince(started, (sent - from) * CHUNK_BYTES) });
    }
    return true;
  }

  private async commit(uploadId: string, hash: string): Promise<void> {
    let fileId: unknown;
    try {
      fileId = (await callService<{ fileId?: string }>('POST', commitPath(uploadId), { finalHash: hash }))?.fileId;
      if (!fileId) throw new Error('No file id');
    } catch (error) {
      this.fail(new Error('File merge failed', { cause: error }));
      return;
    }
    this.options.onFinish?.({ remoteFileId: String(fileId) });
  }

  private fail(error: unknown): void {
    this.options.onError?.(error);
  }
}
