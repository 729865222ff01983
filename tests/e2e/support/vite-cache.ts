// A dependency cache for the dev servers of one test worker: dev servers of
// workers running side by side would otherwise rewrite node_modules/.vite
// under each other's pages.
import { resolve } from 'node:path';

export function workerViteCacheDir(kind: string): string {
  return resolve('node_modules/.vite-e2e', `${kind}-${process.env.VITEST_POOL_ID ?? process.pid}`);
}
