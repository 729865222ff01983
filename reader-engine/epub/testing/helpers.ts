// Shared by the EPUB unit tests (jsdom): jsdom's Blob cannot be read back, so
// Node's stands in, and blob URLs are counted instead of made.
import { Blob as NodeBlob } from 'node:buffer';
import { fixtureBytes } from '../../../tools/fixtures/index.ts';
import { makeZipLoader } from '../../book/zip-loader.ts';
import { EPUB } from '../index.ts';

globalThis.Blob = NodeBlob as unknown as typeof Blob;

export const blobs = {
  live: new Map<string, Blob>(),
  created: 0,
  revoked: 0,
  reset() {
    this.live.clear();
    this.created = this.revoked = 0;
  },
};
URL.createObjectURL = (blob: Blob) => {
  const url = `blob:test/${++blobs.created}`;
  blobs.live.set(url, blob);
  return url;
};
URL.revokeObjectURL = (url: string) => {
  if (blobs.live.delete(url)) blobs.revoked++;
};

export async function loaderOf(bytes: Uint8Array) {
  return makeZipLoader(new Blob([bytes as Uint8Array<ArrayBuffer>]));
}

export async function openFixture(name: string): Promise<EPUB> {
  return new EPUB(await loaderOf(await fixtureBytes(name))).init();
}
