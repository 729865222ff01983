// The start chunk of the built front end: the entry and every chunk it
// imports statically, from the build's manifest. Printed by run.ts beside the
// start-up time; alone it lists the files. Asserts nothing.
//   npm run build && node --import tsx bench/frontend-startup/start-chunk.ts
import { readFile, stat } from 'node:fs/promises';
import { join, resolve } from 'node:path';

export const START_TARGET_KIB = 450;
const dist = resolve('dist');

interface ManifestChunk {
  file: string;
  isEntry?: boolean;
  imports?: string[];
}

export async function startChunks(root = dist): Promise<{ file: string; bytes: number }[]> {
  const manifest = JSON.parse(await readFile(join(root, '.vite/manifest.json'), 'utf8')) as Record<string, ManifestChunk>;
  const entries = Object.keys(manifest).filter((key) => manifest[key]!.isEntry);
  if (!entries.length) throw new Error('the manifest names no entry: run npm run build first');
  const seen = new Set<string>();
  const visit = (key: string) => {
    if (seen.has(key)) return;
    seen.add(key);
    for (const next of manifest[key]?.imports ?? []) visit(next);
  };
  entries.forEach(visit);
  return Promise.all([...seen].map(async (key) => ({ file: manifest[key]!.file, bytes: (await stat(join(root, manifest[key]!.file))).size })));
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const chunks = await startChunks();
  const total = chunks.reduce((sum, chunk) => sum + chunk.bytes, 0) / 1024;
  for (const chunk of chunks.sort((a, b) => b.bytes - a.bytes)) console.log(`  ${chunk.file}: ${(chunk.bytes / 1024).toFixed(1)} KiB`);
  console.log(`start chunk (entry and its static imports): ${total.toFixed(1)} KiB in ${chunks.length} files (target <= ${START_TARGET_KIB} KiB)`);
}
