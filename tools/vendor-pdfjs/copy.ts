// Copies what the PDF library loads at run time (its worker, character maps,
// standard fonts and the text- and annotation-layer style sheets) from the
// installed package into public/vendor/pdfjs/, so that the build serves them
// from the app's own origin. The reader and the thumbnails share one
// version; any other installed version stops the build. A copy that is
// already current is left alone, so that servers of public/ running beside
// a build (parallel browser suites) never see the folder go.
import { copyFileSync, cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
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
  // Made outside public/, so that a build running meanwhile cannot pick it up.
  const staging = join(root, 'node_modules', '.cache', `folivox-pdfjs-${process.pid}`);
  rmSync(staging, { recursive: true, force: true });
  mkdirSync(staging, { recursive: true });
  copyFileSync(join(pkg, 'build', 'pdf.worker.min.mjs'), join(staging, 'pdf.worker.min.mjs'));
  cpSync(join(pkg, 'cmaps'), join(staging, 'cmaps'), { recursive: true });
  cpSync(join(pkg, 'standard_fonts'), join(staging, 'standard_fonts'), { recursive: true });
  const css = readFileSync(join(pkg, 'web', 'pdf_viewer.css'), 'utf8');
  writeFileSync(join(staging, 'text_layer_builder.css'), section(css, '.textLayer{', '.annotationLayer{'));
  writeFileSync(join(staging, 'annotation_layer_builder.css'), section(css, '.annotationLayer{', '.xfaLayer{'));
  if (sameTree(staging, out)) return void rmSync(staging, { recursive: true, force: true });
  const old = `${staging}-old`;
  rmSync(old, { recursive: true, force: true });
  if (existsSync(out)) renameSync(out, old);
  mkdirSync(join(root, 'public', 'vendor'), { recursive: true });
  renameSync(staging, out);
  rmSync(old, { recursive: true, force: true });
}

/** Whether two folders hold the same names with the same bytes. */
function sameTree(a: string, b: string): boolean {
  if (!existsSync(b)) return false;
  const names = readdirSync(a).sort();
  const others = readdirSync(b).sort();
  if (names.join('\0') !== others.join('\0')) return false;
  return names.every((name) => {
    const [x, y] = [join(a, name), join(b, name)];
    const [sx, sy] = [statSync(x), statSync(y)];
    if (sx.isDirectory() || sy.isDirectory()) return sx.isDirectory() && sy.isDirectory() && sameTree(x, y);
    return sx.size === sy.size && readFileSync(x).equals(readFileSync(y));
  });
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
