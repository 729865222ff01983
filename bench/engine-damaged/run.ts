// Damaged text books and zip bombs: each opened in a process of its own so
// that its peak memory is its own, against the targets of 2 s and 512 MiB.
// Baselines: the same process opening nothing, and two sound books. The CPU
// time tells a busy machine from a slow book. Asserts nothing.
//   node --import tsx bench/engine-damaged/run.ts
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const TARGET_MS = 2000;
const TARGET_MIB = 512;
const SOUND = ['chapters.txt', 'epub2.epub'];
const BOOKS = [
  'damaged-stray-byte.txt',
  'damaged-cut-gbk.txt',
  'damaged-odd-utf16.txt',
  'damaged-unreadable.txt',
  'bomb-chapter.epub',
  'bomb-chapter-small-size.epub',
  'bomb-200mib-chapter.epub',
  'bomb-250mib.fbz',
  'bomb-300mib-page.cbz',
  'bomb-page-declared-256mib.cbz',
  'bomb-overlapping.cbz',
];

const script = fileURLToPath(new URL('./case.ts', import.meta.url));

function measure(name?: string): { outcome: string; ms: number; cpuMs: number; peakKiB: number } {
  const out = execFileSync(process.execPath, ['--import', 'tsx', script, ...(name ? [name] : [])], { encoding: 'utf8', maxBuffer: 1 << 20 });
  return JSON.parse(out.trim().split('\n').at(-1)!);
}

const mib = (kib: number) => kib / 1024;
const baseline = measure();
console.log(`baseline, a process opening nothing: peak ${mib(baseline.peakKiB).toFixed(0)} MiB`);
const line = (name: string, r: ReturnType<typeof measure>) =>
  `${name}: ${r.ms.toFixed(0)} ms (CPU ${r.cpuMs.toFixed(0)} ms), peak ${mib(r.peakKiB).toFixed(0)} MiB ` +
  `(${(mib(r.peakKiB) - mib(baseline.peakKiB)).toFixed(0)} MiB over the baseline)`;
for (const name of SOUND) {
  const r = measure(name);
  console.log(`baseline, ${line(name, r)}\n  ${r.outcome}`);
}
for (const name of BOOKS) {
  const r = measure(name);
  const verdict = r.ms <= TARGET_MS && mib(r.peakKiB) <= TARGET_MIB ? 'within target' : 'OVER TARGET';
  console.log(`${line(name, r)}; target ${TARGET_MS} ms and ${TARGET_MIB} MiB, ${verdict}\n  ${r.outcome}`);
}
