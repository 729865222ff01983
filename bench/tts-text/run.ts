// Builds text-bench.ts for the browser and runs it in Debian's Chromium.
// Reports each figure against its target; asserts nothing.
//   node --import tsx bench/tts-text/run.ts
import { fileURLToPath } from 'node:url';
import { evaluateOnBenchPage } from '../frontend-db/bundle.ts';
import type { TextBenchResult } from './text-bench.ts';

const TARGET_BATCH_MS = 20;
const TARGET_PATTERN_RATIO = 2.5;

const result = await evaluateOnBenchPage<TextBenchResult>(fileURLToPath(new URL('./text-bench.ts', import.meta.url)), 'ttsTextBench');
const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');
console.log(`section: ${(result.sectionBytes / 1e6).toFixed(2)} MB of markup`);
for (const b of result.batches) {
  const target = b.name.startsWith('baseline') ? '' : ` (target ${TARGET_BATCH_MS} ms, ${verdict(b.medianMs <= TARGET_BATCH_MS)})`;
  console.log(`200-word batch, ${b.name}: median ${b.medianMs.toFixed(1)} ms over ${b.runs} runs${target}`);
}
for (const [name, timings] of [['web-address pattern', result.pattern], ['web-address finder', result.finder]] as const) {
  const [small, large] = timings;
  for (const p of timings) console.log(`${name} on ${(p.size / 1e6).toFixed(1)} M adversarial characters: ${p.medianMs.toFixed(1)} ms, ${p.matches} matches`);
  const ratio = large!.medianMs / small!.medianMs;
  console.log(`${name}, twice the text: ${ratio.toFixed(2)}x the time (target at most ${TARGET_PATTERN_RATIO}x, ${verdict(ratio <= TARGET_PATTERN_RATIO)})`);
}
