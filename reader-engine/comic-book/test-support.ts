// Stand-ins for the tests of the FB2 and comic-book readers: blob URLs that
// are counted, and a zip loader over fflate in place of the shared one.
import { Blob as NodeBlob } from 'node:buffer';
import { unzipSync } from 'fflate';
import type { ZipLoader } from '../model/index.ts';

// jsdom's Blob cannot be read back; the platform's can, as a browser's can.
if (typeof Blob.prototype.arrayBuffer !== 'function') globalThis.Blob = NodeBlob as unknown as typeof Blob;

export interface BlobURLs {
  created: string[];
  revoked: Set<string>;
  blobOf(url: string): Blob | undefined;
  restore(): void;
}

export function countBlobURLs(): BlobURLs {
  const original = { create: URL.createObjectURL, revoke: URL.revokeObjectURL };
  const blobs = new Map<string, Blob>();
  const urls: BlobURLs = {
    created: [],
    revoked: new Set(),
    blobOf: (url) => blobs.get(url),
    restore() {
      URL.createObjectURL = original.create;
      URL.revokeObjectURL = original.revoke;
    },
  };
  URL.createObjectURL = (blob: Blob | MediaSource) => {
    const url = `blob:test/${urls.created.length}`;
    urls.created.push(url);
    blobs.set(url, blob as Blob);
    return url;
  };
  URL.revokeObjectURL = (url: string) => void urls.revoked.add(url);
  return urls;
}

export function testZipLoader(bytes: Uint8Array): ZipLoader {
  const files = unzipSync(bytes);
  const names = Object.keys(files);
  return {
    entries: names.map((filename) => ({ filename, uncompressedSize: files[filename]!.length })),
    loadText: async (name) => (Object.hasOwn(files, name) ? new TextDecoder().decode(files[name]) : null),
    loadBlob: async (name, type) => (Object.hasOwn(files, name) ? new Blob([files[name] as BlobPart], { type: type ?? '' }) : null),
    getSize: (name) => (Object.hasOwn(files, name) ? files[name]!.length : 0),
  };
}
