// Reads a zip archive once and serves its entries by exact name. zip.js runs
// in this thread with its own inflater: the book frames' policy and the
// desktop web view allow neither workers nor compression streams for it.
import { BlobReader, ZipReader, Writer, configure, type Entry } from '@zip.js/zip.js';
import type { ZipLoader } from '../model/index.ts';

configure({ useWebWorkers: false, useCompressionStream: false });

export const MAX_ENTRY_SIZE = 256 * 1024 * 1024;

// Collects inflated bytes and stops as soon as they pass the bound, so a
// damaged or hostile entry cannot inflate without end.
class BoundedWriter extends Writer<Uint8Array<ArrayBuffer>> {
  private chunks: Uint8Array[] = [];
  private total = 0;
  overflowed = false;
  constructor(private readonly limit: number) {
    super();
  }
  override async writeUint8Array(array: Uint8Array): Promise<void> {
    this.total += array.length;
    if (this.total > this.limit) {
      this.overflowed = true;
      throw new Error('entry too large');
    }
    this.chunks.push(array.slice());
  }
  override async getData(): Promise<Uint8Array<ArrayBuffer>> {
    const out = new Uint8Array(this.total);
    let at = 0;
    for (const chunk of this.chunks) {
      out.set(chunk, at);
      at += chunk.length;
    }
    return out;
  }
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export async function makeZipLoader(file: Blob): Promise<ZipLoader> {
  const reader = new ZipReader(new BlobReader(file));
  const all = await reader.getEntries().catch((e: unknown) => {
    throw new Error(`Invalid zip archive: ${messageOf(e)}`);
  });
  const byName = new Map<string, Entry>();
  for (const entry of all) if (!byName.has(entry.filename)) byName.set(entry.filename, entry);

  const loadBytes = async (name: string): Promise<Uint8Array<ArrayBuffer> | null> => {
    const entry = byName.get(name);
    if (!entry || entry.directory || !entry.getData) return null;
    const writer = new BoundedWriter(Math.min(MAX_ENTRY_SIZE, entry.uncompressedSize));
    try {
      return await entry.getData(writer);
    } catch (e) {
      if (writer.overflowed) throw new Error(`Archive entry too large: ${name}`);
      throw new Error(`Failed to read archive entry ${name}: ${messageOf(e)}`);
    }
  };

  return {
    entries: all.map((e) => ({ filename: e.filename, uncompressedSize: e.uncompressedSize })),
    async loadText(name) {
      const bytes = await loadBytes(name);
      return bytes && new TextDecoder().decode(bytes);
    },
    async loadBlob(name, type) {
      const bytes = await loadBytes(name);
      return bytes && new Blob([bytes], type ? { type } : {});
    },
    getSize(name) {
      return byName.get(name)?.uncompressedSize ?? 0;
    },
  };
}
