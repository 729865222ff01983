// Cleaning a pasted 200,000-character Markdown text in Chromium, and twice
// that (linear: at most 2.5 times the time), pathological runs included.
// The baseline splits, trims and joins the same lines once.
import type { PageBenchResult } from '../frontend-db/bundle.ts';
import { cleanPastedText } from '@/app/library/add-menu/text-rules.ts';

const TARGET_MS = 50;
const ROUNDS = 9;

const BLOCK = [
  '## A heading ##',
  '> quoted **bold** and _em_ with `code`',
  '- [x] a task with a [link](https://example.org/a) and ![img](a.png)',
  '| a | b |',
  '| --- | :---: |',
  '| one | two |',
  '```',
  'const x = 1;',
  '```',
  'Plain text with <b>tags</b>, ~~strike~~, \\*escapes\\* and <https://example.org>.',
  '',
].join('\n');

const PATHOLOGICAL = ['x ' + '*'.repeat(2000), 'x ' + '['.repeat(2000), 'x ' + '<!--'.repeat(500), 'x ' + '**a '.repeat(500), 'x ' + '_'.repeat(2000)].join('\n') + '\n';

function markdown(chars: number): string {
  let text = '';
  while (text.length < chars) text += BLOCK + PATHOLOGICAL;
  return text.slice(0, chars);
}

function median(fn: () => unknown): number {
  fn();
  const samples: number[] = [];
  for (let i = 0; i < ROUNDS; i++) {
    const start = performance.now();
    fn();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

export async function runBenchmarks(): Promise<PageBenchResult[]> {
  const results: PageBenchResult[] = [];
  let single = 0;
  for (const chars of [200_000, 400_000]) {
    const text = markdown(chars);
    const medianMs = median(() => cleanPastedText(text));
    if (chars === 200_000) single = medianMs;
    results.push({
      name: `clean a ${chars.toLocaleString('en')}-character Markdown paste${chars > 200_000 ? ` (${(medianMs / single).toFixed(2)} x the single size; target 2.5)` : ''}`,
      medianMs,
      targetMs: chars === 200_000 ? TARGET_MS : Math.round(single * 25) / 10,
      baselineMs: median(() => text.split('\n').map((line) => line.trim()).join('\n')),
      baseline: 'splitting, trimming and joining the lines',
    });
  }
  return results;
}
