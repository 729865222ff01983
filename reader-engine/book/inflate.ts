// One small deflated archive entry inflated in one call, on the page's thread
// or in the read-ahead worker alike.
import { inflateSync } from 'fflate';

/** Entries whose deflated data is at most this long inflate in one call: at most about 16 MiB. */
export const ONE_CALL_PIECE = 16 * 1024;

export class EntryTooLarge extends Error {}

/**
 * Inflates into a buffer one byte past the declared size: an entry that
 * fills it inflates past what it declared (the call decodes on to the end
 * of its block, at most 1032 times its input).
 */
export function inflateWhole(raw: Uint8Array, size: number): Uint8Array {
  let out: Uint8Array;
  try {
    out = inflateSync(raw, { out: new Uint8Array(size + 1) });
  } catch (e) {
    // a stored block that does not fit the buffer
    if (e instanceof RangeError) throw new EntryTooLarge();
    throw e;
  }
  if (out.length > size) throw new EntryTooLarge();
  return out;
}
