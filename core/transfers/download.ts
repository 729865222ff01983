// The plain downloader: files outside the service's paths (signed book and
// cover addresses), read in pieces so progress can be shown.
import { speedSince } from './progress.ts';
import type { ProgressListener } from './types.ts';

export class DownloadError extends Error {
  constructor(readonly status: number) {
    super(`File download failed with status ${status}`);
    this.name = 'DownloadError';
  }
}

function pageOrigin(): string {
  return typeof location !== 'undefined' ? location.origin : '';
}

function describeTarget(url: string) {
  try {
    const target = new URL(url, pageOrigin() || undefined);
    return { url: `${target.origin}${target.pathname}`, targetOrigin: target.origin };
  } catch {
    return { url: url.split(/[?#]/, 1)[0]!, targetOrigin: '' };
  }
}

function logFailure(url: string, error: unknown): void {
  const { url: address, targetOrigin } = describeTarget(url);
  const origin = pageOrigin();
  const crossOrigin = error instanceof TypeError && !!targetOrigin && targetOrigin !== origin;
  console.error(crossOrigin ? '[cross-origin download failed]' : '[download failed]', {
    errorType: crossOrigin ? 'CROSS_ORIGIN_FETCH_FAILED' : 'DOWNLOAD_FAILED',
    method: 'GET',
    url: address,
    pageOrigin: origin,
    targetOrigin,
    message: error instanceof Error ? error.message : String(error),
  });
}

export async function downloadFile(url: string, onProgress?: ProgressListener, signal?: AbortSignal): Promise<Blob> {
  try {
    const reply = await fetch(url, { method: 'GET', signal });
    if (!reply.ok) {
      void reply.body?.cancel().catch(() => {});
      throw new DownloadError(reply.status);
    }
    const total = Number(reply.headers.get('content-length')) || 0;
    const type = reply.headers.get('content-type') ?? '';
    const started = performance.now();
    const chunks: Uint8Array<ArrayBuffer>[] = [];
    let bytes = 0;
    if (reply.body) {
      const reader = reply.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks.push(value);
        bytes += value.byteLength;
        onProgress?.({ progress: bytes, total, transferSpeed: speedSince(started, bytes) });
      }
    }
    return new Blob(chunks, type ? { type } : {});
  } catch (error) {
    logFailure(url, error);
    throw error;
  }
}
