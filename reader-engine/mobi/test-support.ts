// Opening fixtures in tests: Node's Blob (jsdom's cannot be read back), and
// one that records every slice taken from it.
import { Blob as NodeBlob } from 'node:buffer';
import { unzlibSync } from 'fflate';
import { fixtureBytes } from '@/tools/fixtures/index.ts';
import { MOBI } from './index.ts';

export function fileOf(bytes: Uint8Array): Blob {
  return new NodeBlob([bytes]) as unknown as Blob;
}

export class CountingBlob extends NodeBlob {
  readonly slices: [number, number][];

  constructor(bytes: Uint8Array, slices: [number, number][] = []) {
    super([bytes]);
    this.slices = slices;
  }

  override slice(start = 0, end = this.size): NodeBlob {
    this.slices.push([start, end]);
    return super.slice(start, end);
  }
}

export async function openBytes(bytes: Uint8Array) {
  return new MOBI({ unzlib: unzlibSync }).open(fileOf(bytes));
}

export async function openFixture(name: string) {
  return openBytes(await fixtureBytes(name));
}

/** Record start offsets from a file's record list. */
export function recordOffsets(bytes: Uint8Array): number[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return Array.from({ length: view.getUint16(76) }, (_, i) => view.getUint32(78 + i * 8));
}
