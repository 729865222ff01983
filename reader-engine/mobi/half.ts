// One readable half of a file: its headers, metadata, text and resources,
// with record numbers counted from its record 0.
import type { PDB } from './pdb.ts';
import { NONE, makeMetadata, readExth, readMobiHeader, textDecoder, type Decoder, type Exth, type MobiHeader, type MobiMetadata } from './headers.ts';
import { TextRecords, makeDecompress } from './text.ts';
import { Resources, type Unzlib } from './resources.ts';

export interface Half {
  pdb: PDB;
  start: number;
  header: MobiHeader;
  exth: Exth;
  metadata: MobiMetadata;
  decoder: Decoder;
  text: TextRecords;
  resources: Resources;
  /** Record `n` of this half. */
  load(n: number): Promise<Uint8Array>;
}

export async function openHalf(pdb: PDB, start: number, unzlib: Unzlib | undefined): Promise<Half> {
  const record = await pdb.record(start);
  const header = readMobiHeader(record);
  const exth = readExth(record, header);
  const text = new TextRecords(pdb, start, header, await makeDecompress(pdb, start, header));
  const first = header.resourceStart === NONE ? NONE : start + header.resourceStart;
  return {
    pdb,
    start,
    header,
    exth,
    metadata: makeMetadata(header, exth),
    decoder: textDecoder(header.encoding),
    text,
    resources: new Resources(pdb, first, unzlib),
    load: (n) => pdb.record(start + n),
  };
}
