import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { copyPdfjsVendor, PDFJS_VERSION } from './copy.ts';

const CSS = '/* head */\n.messageBar{}\n.textLayer{\n  inset:0;\n}\n.textLayer .endOfContent{}\n.annotationLayer{\n  z-index:0;\n}\n.xfaLayer{}\n';

let root = '';
afterEach(() => rmSync(root, { recursive: true, force: true }));

/** A stand-in for the installed package, with the given version. */
function fakeInstall(version: string) {
  root = mkdtempSync(join(tmpdir(), 'vendor-pdfjs-'));
  const pkg = join(root, 'node_modules', 'pdfjs-dist');
  for (const dir of ['build', 'cmaps', 'standard_fonts', 'web']) mkdirSync(join(pkg, dir), { recursive: true });
  writeFileSync(join(pkg, 'package.json'), JSON.stringify({ version }));
  writeFileSync(join(pkg, 'build', 'pdf.worker.min.mjs'), 'worker');
  writeFileSync(join(pkg, 'cmaps', 'UniGB-UCS2-H.bcmap'), 'cmap');
  writeFileSync(join(pkg, 'standard_fonts', 'FoxitSans.pfb'), 'font');
  writeFileSync(join(pkg, 'web', 'pdf_viewer.css'), CSS);
}

describe('copying the PDF library into public/vendor/pdfjs', () => {
  it('copies the worker, data folders and the two layer style sheets', () => {
    fakeInstall(PDFJS_VERSION);
    mkdirSync(join(root, 'public', 'vendor', 'pdfjs'), { recursive: true });
    writeFileSync(join(root, 'public', 'vendor', 'pdfjs', 'stale.txt'), 'old');
    copyPdfjsVendor(root);
    const out = join(root, 'public', 'vendor', 'pdfjs');
    expect(readdirSync(out).sort()).toEqual(
      ['annotation_layer_builder.css', 'cmaps', 'pdf.worker.min.mjs', 'standard_fonts', 'text_layer_builder.css'],
    );
    expect(readdirSync(join(out, 'cmaps'))).toEqual(['UniGB-UCS2-H.bcmap']);
    expect(readFileSync(join(out, 'text_layer_builder.css'), 'utf8')).toBe('.textLayer{\n  inset:0;\n}\n.textLayer .endOfContent{}\n');
    expect(readFileSync(join(out, 'annotation_layer_builder.css'), 'utf8')).toBe('.annotationLayer{\n  z-index:0;\n}\n');
  });

  it('leaves a current copy as it is, and replaces one the package no longer matches', () => {
    fakeInstall(PDFJS_VERSION);
    copyPdfjsVendor(root);
    const worker = join(root, 'public', 'vendor', 'pdfjs', 'pdf.worker.min.mjs');
    const first = statSync(worker).ino;
    copyPdfjsVendor(root);
    expect(statSync(worker).ino).toBe(first);
    writeFileSync(join(root, 'node_modules', 'pdfjs-dist', 'build', 'pdf.worker.min.mjs'), 'worker 2');
    copyPdfjsVendor(root);
    expect(readFileSync(worker, 'utf8')).toBe('worker 2');
    expect(readdirSync(join(root, 'node_modules', '.cache'))).toEqual([]);
  });

  it.each([
    ['another version', () => fakeInstall('4.9.155'), /pdfjs-dist 4\.9\.155 is installed, but the build needs pdfjs-dist 4\.10\.38/],
    ['no package', () => (root = mkdtempSync(join(tmpdir(), 'vendor-pdfjs-'))), /pdfjs-dist is not installed/],
  ])('stops with a clear message for %s', (_name, arrange, message) => {
    arrange();
    expect(() => copyPdfjsVendor(root)).toThrow(message);
  });
});
