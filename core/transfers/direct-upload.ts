// The plain direct upload: the service hands out object-storage addresses for
// the parts it does not hold yet, the parts go there, and the service is
// asked again until it confirms the file.
import { md5OfBlob } from './md5.ts';
import { extensionOf } from './paths.ts';
import { cancelReason, putPresignedPart } from './presigned.ts';
import { speedSince } from './progress.ts';
import { callService } from './service.ts';
import type { ProgressListener, UploadResult } from './types.ts';

export const DIRECT_PART_BYTES = 5 * 1024 * 1024;
export const DIRECT_ATTEMPTS = 4;
export const DIRECT_PATH = '/api/files/uploads/direct';

export interface DirectUploadReply {
  uploaded?: boolean;
  uploadId?: string;
  presignedUrls?: Array<{ url: string; chunkIndex: number }>;
}

export interface DirectUploadOptions {
  file: File | Blob;
  bizType: string;
  onProgress?: ProgressListener;
  signal?: AbortSignal;
}

export function fileNameOf(file: File | Blob): string {
  return (file as File).name ?? '';
}

export function listedParts(reply: DirectUploadReply | null | undefined): Array<{ url: string; chunkIndex: number }> {
  const urls = reply?.presignedUrls;
  return Array.isArray(urls) ? urls.filter((u) => u && typeof u.url === 'string' && Number.isInteger(u.chunkIndex)) : [];
}

export async function directUpload({ file, bizType, onProgress, signal }: DirectUploadOptions): Promise<UploadResult> {
  const partBytes = file.size > DIRECT_PART_BYTES ? DIRECT_PART_BYTES : Math.max(1, file.size);
  const parts = Math.max(1, Math.ceil(file.size / partBytes));
  let md5: string;
  try {
    md5 = await md5OfBlob(file, signal);
  } catch (error) {
    if (signal?.aborted) throw cancelReason(signal);
    throw new Error('文件读取失败', { cause: error });
  }
  const fileName = fileNameOf(file);
  const request = { fileName, ext: extensionOf(fileName), bizType, fileSize: file.size, md5, chunkSize: partBytes, totalChunks: parts };
  let sent = 0;
  const started = performance.now();
  for (let attempt = 0; attempt < DIRECT_ATTEMPTS; attempt++) {
    if (signal?.aborted) throw cancelReason(signal);
    const reply = await callService<DirectUploadReply>('POST', DIRECT_PATH, request, signal);
    if (reply?.uploaded && reply.uploadId) {
      onProgress?.({ progress: parts, total: parts });
      return { remoteFileId: reply.uploadId, exist: sent === 0 ? 1 : 0 };
    }
    const listed = listedParts(reply);
    if (listed.length === 0) throw new Error('Direct upload presigned urls are empty');
    const stored = Math.max(0, parts - listed.length);
    for (const [done, part] of listed.entries()) {
      if (signal?.aborted) throw cancelReason(signal);
      const start = part.chunkIndex * partBytes;
      const slice = file.slice(start, start + partBytes);
      const reply = await putPresignedPart(part.url, slice, signal);
      if (!reply.ok) throw new Error(`OSS chunk upload failed: ${reply.status}`);
      sent += 1;
      onProgress?.({
        progress: stored + done + 1,
        total: parts,
        transferSpeed: speedSince(started, sent * partBytes),
      });
    }
  }
  throw new Error('Direct upload confirmation failed');
}
