// The same PDF page drawn by poppler (pdftoppm), as the reference that a
// page drawn by the engine is compared with.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DARK } from './harness/dark-pixels.ts';

/** The share of dark pixels of page `page` (from 1) rendered at exactly width × height. */
export function popplerDarkShare(pdf: Uint8Array, page: number, width: number, height: number): number {
  const dir = mkdtempSync(join(tmpdir(), 'poppler-'));
  try {
    writeFileSync(join(dir, 'in.pdf'), pdf);
    const args = ['-f', String(page), '-l', String(page), '-gray', '-scale-to-x', String(width), '-scale-to-y', String(height)];
    execFileSync('pdftoppm', [...args, '-singlefile', join(dir, 'in.pdf'), join(dir, 'out')], { timeout: 60_000 });
    return darkShareOfPgm(readFileSync(join(dir, 'out.pgm')));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

/** A binary PGM (P5, 8-bit): its header is three numbers after the magic, then one byte per pixel. */
export function darkShareOfPgm(pgm: Uint8Array): number {
  const header = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(new TextDecoder('latin1').decode(pgm.subarray(0, 64)));
  if (!header || header[3] !== '255') throw new Error('not an 8-bit binary PGM');
  const pixels = Number(header[1]) * Number(header[2]);
  const data = pgm.subarray(header[0].length, header[0].length + pixels);
  let dark = 0;
  for (const grey of data) if (grey < DARK) dark++;
  return dark / pixels;
}
