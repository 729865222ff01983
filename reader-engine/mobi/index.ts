// MOBI, AZW and AZW3 books: MOBI 6 text split at page breaks, or KF8 (alone
// or as the second half of a combined file) rebuilt from its skeletons.
import type { Book } from '../model/index.ts';
import { PDB, latin1 } from './pdb.ts';
import { NONE } from './headers.ts';
import { openHalf } from './half.ts';
import { openMobi6 } from './mobi6.ts';
import { openKF8 } from './kf8.ts';
import type { Unzlib } from './resources.ts';

export async function isMOBI(file: Blob): Promise<boolean> {
  return latin1.decode(new Uint8Array(await file.slice(60, 68).arrayBuffer())) === 'BOOKMOBI';
}

export class MOBI {
  readonly #unzlib: Unzlib | undefined;

  constructor({ unzlib }: { unzlib?: Unzlib } = {}) {
    this.#unzlib = unzlib;
  }

  async open(file: Blob): Promise<Book> {
    if (!(await isMOBI(file))) throw new Error('Missing MOBI header');
    const pdb = await PDB.open(file);
    const first = await openHalf(pdb, 0, this.#unzlib);
    if (first.header.version >= 8) return openKF8(first);
    const boundary = first.exth.boundary;
    if (boundary !== undefined && boundary < NONE) {
      try {
        return await openKF8(await openHalf(pdb, boundary, this.#unzlib));
      } catch (error) {
        console.warn('Failed to open KF8; falling back to MOBI', error);
      }
    }
    return openMobi6(first);
  }
}
