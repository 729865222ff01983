// Copies what the PDF library loads at run time (its worker, character maps,
// standard fonts and the text- and annotation-layer style sheets) from the
// installed package into public/vendor/pdfjs/, so that the build serves them
// from the app's own origin. The reader and the thumbnails share one
// version; any other installed version stops the build.
import { copyFileSync, cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

export const PDFJS_VERSION = '4.10.38';

/** Cuts the rules from the line starting with `from` up to the one starting with `to`. */
function section(css: string, from: string, to: string): string {
  const start = css.indexOf(`\n${from}`);
  const end = start < 0 ? -1 : css.indexOf(`\n${to}`, start + 1);
  if (end < 0) throw new Error(`pdfjs-dist: pdf_viewer.css has no "${from}" section before "${to}"`);
  return css.slice(start + 1, end + 1);
}

export function copyPdfjsVendor(root: string): void {
  const pkg = join(root, 'node_modules', 'pdfjs-dist');
  let version: string;
  try {
    version = JSON.parse(readFileSync(join(pkg, 'package.json'), 'utf8')).version;
  } catch {
    throw new Error(`pdfjs-dist is not installed; the build needs pdfjs-dist ${PDFJS_VERSION} (run scripts/setup)`);
  }
  if (version !== PDFJS_VERSION) {
    throw new Error(`pdfjs-dist ${version} is installed, but the build needs pdfjs-dist ${PDFJS_VERSION} (run scripts/setup)`);
  }
  const out = join(root, 'public', 'vendor', 'pdfjs');
  rmSync(out, { recursive: true, force: true });
  mkdirSync(out, { recursive: true });
  copyFileSync(join(pkg, 'build', 'pdf.worker.min.mjs'), join(out, 'pdf.worker.min.mjs'));
  cpSync(join(pkg, 'cmaps'), join(out, 'cmaps'), { recursive: true });
  cpSync(join(pkg, 'standard_fonts'), join(out, 'standard_fonts'), { recursive: true });
  const css = readFileSync(join(pkg, 'web', 'pdf_viewer.css'), 'utf8');
  writeFileSync(join(out, 'text_layer_builder.css'), section(css, '.textLayer{', '.annotationLayer{'));
  writeFileSync(join(out, 'annotation_layer_builder.css'), section(css, '.annotationLayer{', '.xfaLayer{'));
}

/** Runs the copy before every build and dev server start. */
export function pdfjsVendor(root: string): Plugin {
  return {
    name: 'folivox-pdfjs-vendor',
    buildStart() {
      copyPdfjsVendor(root);
    },
  };
}
