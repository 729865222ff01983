// Uploading one file outside the sync: books try the direct upload first,
// everything else (and a book whose direct upload failed) goes in chunks.
import { ChunkedUploader } from './chunked-upload.ts';
import { directUpload } from './direct-upload.ts';
import { abortError } from './presigned.ts';
import type { ProgressListener, UploadResult } from './types.ts';

function isCancel(error: unknown): boolean {
  const name = (error as { name?: unknown } | null)?.name;
  return name === 'AbortError' || name === 'CanceledError';
}

function chunkedUpload(
  file: File | Blob,
  onProgress: ProgressListener | undefined,
  signal: AbortSignal | undefined,
  bizType: string | undefined,
): Promise<UploadResult> {
  return new Promise<UploadResult>((resolve, reject) => {
    const uploader = new ChunkedUploader({
      file,
      bizType,
      onProgress,
      onFinish: resolve,
      onError: (error) => {
        onProgress?.({ progress: -1, total: 0 });
        reject(error);
      },
    });
    const onAbort = () => {
      uploader.cancel();
      reject(abortError('Upload aborted'));
    };
    if (signal?.aborted) {
      onAbort();
      return;
    }
    signal?.addEventListener('abort', onAbort, { once: true });
    uploader.fileCheck().finally(() => signal?.removeEventListener('abort', onAbort));
  });
}

export async function uploadFile(
  file: File | Blob,
  onProgress?: ProgressListener,
  onFinish?: (result: UploadResult) => void,
  signal?: AbortSignal,
  bizType = 'book',
): Promise<UploadResult> {
  try {
    let result: UploadResult | undefined;
    if (bizType === 'book') {
      try {
        result = await directUpload({ file, bizType, onProgress, signal });
      } catch (error) {
        if (isCancel(error) || signal?.aborted) throw error;
        console.warn('Direct book upload failed, fallback to legacy upload:', error);
      }
    }
    result ??= await chunkedUpload(file, onProgress, signal, bizType === 'book' ? undefined : bizType);
    onFinish?.(result);
    return result;
  } catch (error) {
    console.error('File upload failed:', error);
    throw error;
  }
}
