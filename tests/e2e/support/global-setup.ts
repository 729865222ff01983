// Runs once before the browser suites' workers start: what they all read
// from the checkout is made here, so that suites running side by side never
// write it while another serves it.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { resolve } from 'node:path';
import { copyPdfjsVendor } from '../../../tools/vendor-pdfjs/copy.ts';
import { E2E_BUNDLE_DIR } from './bundle-hosts.ts';

const FRONT_END_SOURCES = ['app', 'core', 'reader-engine', 'tts', 'public', 'index.html', '.env.e2e', 'vite.config.ts'];

function newestSource(): number {
  let newest = 0;
  for (const item of FRONT_END_SOURCES) {
    const path = resolve(item);
    if (!existsSync(path)) continue;
    const stats = statSync(path);
    if (!stats.isDirectory()) newest = Math.max(newest, stats.mtimeMs);
    else for (const name of readdirSync(path, { recursive: true }) as string[]) newest = Math.max(newest, statSync(resolve(path, name)).mtimeMs);
  }
  return newest;
}

export function setup(): void {
  // public/vendor/pdfjs is generated, so a fresh clone has none until a build.
  copyPdfjsVendor(resolve('.'));
  // The test bundle, when scripts/test has not built it or a source is newer.
  const index = resolve(E2E_BUNDLE_DIR, 'index.html');
  if (!existsSync(index) || statSync(index).mtimeMs < newestSource()) execFileSync('npx', ['vite', 'build', '--mode', 'e2e'], { stdio: 'inherit' });
}
