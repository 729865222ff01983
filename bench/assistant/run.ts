// The assistant's chat in Debian's Chromium (chat-bench.tsx): a 20,000-character
// answer streamed in 1,000 chunks against one render of the final answer, and
// 500 stored messages opened; then two hostile answers (20,000 nested elements
// in 140 KB, and 1 MB of one paragraph), rendered once and streamed. Main-thread time is the page's task time from
// the browser's own counters. The stream's cost is printed net of the
// harness's own (its chat shown and its 1,000 timed reads doing nothing,
// measured in the same run), and the product's part is split into the
// parsing and folding of the reads and their display. Prints figures
// against targets; asserts nothing.
//   npm run build && node --import tsx bench/assistant/run.ts   (the app's styles come from dist/)
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { bundleWithStyles } from '../frontend-db/bundle.ts';
import type { SceneResult } from './chat-bench.tsx';

const TARGET_TASK_MS = 50;
const TARGET_STREAM_RATIO = 5;
const TARGET_OPEN_MS = 150;
const TARGET_BUBBLES = 40;
const TARGET_HOSTILE_MS = 200;
const RUNS = Number(process.env.BENCH_RUNS ?? 3);

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');

const { code, css } = await bundleWithStyles(fileURLToPath(new URL('./chat-bench.tsx', import.meta.url)), 'chatBench');
const browser = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  // A loopback origin is a secure context with storage; nothing is served.
  await page.route('http://localhost/bench', (route) => route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>bench</title>' }));
  await page.goto('http://localhost/bench');
  // The chat laid out with the app's own style sheet.
  for (const [, href] of readFileSync(resolve('dist/index.html'), 'utf8').matchAll(/<link rel="stylesheet"[^>]* href="\/?([^"]+\.css)"/g)) {
    await page.addStyleTag({ path: resolve('dist', href!) });
  }
  // The chat's own style sheets, which the app loads with the reader.
  if (css) await page.addStyleTag({ content: css });
  await page.addScriptTag({ content: code });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskMs = async () => ((await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration')?.value ?? 0) * 1000;
  const measured = async <T extends SceneResult>(expression: string): Promise<T & { mainMs: number }> => {
    const before = await taskMs();
    const result = (await page.evaluate(expression)) as T;
    return { ...result, mainMs: (await taskMs()) - before };
  };

  await measured('chatBench.renderFinal()');
  const finals = [];
  for (let i = 0; i < 5; i++) finals.push(await measured('chatBench.renderFinal()'));
  // A stream and its stored bubble, measured apart and added up.
  const streamed = async (mode: string, kind = 'prose') => {
    const stream = await measured(`chatBench.streamAnswer('${mode}', '${kind}')`);
    const final = await measured('chatBench.finishStream()');
    return {
      mainMs: stream.mainMs + final.mainMs,
      finalMs: final.mainMs,
      longTasks: stream.longTasks + final.longTasks,
      longestTaskMs: Math.max(stream.longestTaskMs, final.longestTaskMs),
      finalLongestMs: final.longestTaskMs,
      detail: final.detail,
    };
  };
  const streams = [];
  const parsed = [];
  const harness = [];
  for (let i = 0; i < RUNS; i++) {
    harness.push(await streamed('harness'));
    parsed.push(await streamed('parsed'));
    streams.push(await streamed('shown'));
  }
  await page.evaluate('chatBench.storeChat()');
  await measured('chatBench.openChat()');
  const opens = [];
  for (let i = 0; i < 5; i++) opens.push(await measured<SceneResult & { ms: number; items: number }>('chatBench.openChat()'));

  const once = median(finals.map((r) => r.mainMs));
  const gross = median(streams.map((r) => r.mainMs));
  const empty = median(harness.map((r) => r.mainMs));
  const folded = median(parsed.map((r) => r.mainMs));
  const stream = gross - empty;
  const longest = Math.max(...streams.map((r) => r.longestTaskMs));
  const longTasks = streams.reduce((n, r) => n + r.longTasks, 0);
  const finalLongest = median(streams.map((r) => r.finalLongestMs));
  const finalMs = median(streams.map((r) => r.finalMs));
  console.log(`one render of the final answer (20,000 characters, nothing rendered before, to its painted frame): main thread median ${once.toFixed(1)} ms; ${finals[0]!.detail}`);
  console.log(`answer streamed in 1,000 chunks, a read every 10 ms, to the stored bubble (medians over ${streams.length} runs); ${streams[0]!.detail}`);
  console.log(`  main thread ${gross.toFixed(1)} ms, of which the harness alone (chat shown, reads doing nothing) ${empty.toFixed(1)} ms`);
  console.log(`  the product's: ${stream.toFixed(1)} ms = ${(stream / once).toFixed(2)} x one render (target at most ${TARGET_STREAM_RATIO} x, ${verdict(stream <= TARGET_STREAM_RATIO * once)})`);
  console.log(
    `    parsing and folding the reads ${(folded - empty).toFixed(1)} ms; showing them and the stored bubble ${(gross - folded).toFixed(1)} ms = ${((gross - folded) / once).toFixed(2)} x one render`,
  );
  console.log(`  tasks over ${TARGET_TASK_MS} ms while streaming: ${longTasks} in ${streams.length} runs, longest ${longest.toFixed(0)} ms (target none, ${verdict(longTasks === 0)}); the stored bubble's longest task: median ${finalLongest.toFixed(0)} ms`);
  console.log(`  the stored bubble in place of the streamed one: main thread median ${finalMs.toFixed(1)} ms`);
  const openMs = median(opens.map((r) => r.ms));
  const bubbles = Math.max(...opens.map((r) => r.items));
  console.log(`500 stored messages read and shown at the newest: median ${openMs.toFixed(1)} ms (target ${TARGET_OPEN_MS} ms, ${verdict(openMs <= TARGET_OPEN_MS)}), main thread ${median(opens.map((r) => r.mainMs)).toFixed(1)} ms`);
  console.log(`  bubbles in the document: at most ${bubbles} (target at most ${TARGET_BUBBLES}, ${verdict(bubbles <= TARGET_BUBBLES)}); tasks over ${TARGET_TASK_MS} ms: ${opens.reduce((n, r) => n + r.longTasks, 0)}`);
  for (const kind of ['nested', 'plain']) {
    const renders = [];
    for (let i = 0; i < 3; i++) renders.push(await measured(`chatBench.renderFinal('${kind}')`));
    const once = median(renders.map((r) => r.mainMs));
    // The megabyte of text costs its layout whatever renders it: no target.
    const target = kind === 'nested' ? ` (target ${TARGET_HOSTILE_MS} ms, ${verdict(once <= TARGET_HOSTILE_MS)})` : '';
    console.log(`hostile answer "${kind}", one render of the stored bubble: main thread median ${once.toFixed(1)} ms${target}; ${renders[0]!.detail}`);
    const run = await streamed('shown', kind);
    const empty = median(harness.map((r) => r.mainMs));
    console.log(`  streamed in 1,000 chunks to the stored bubble: main thread ${run.mainMs.toFixed(1)} ms, ${(run.mainMs - empty).toFixed(1)} ms net of the harness; longest task ${run.longestTaskMs.toFixed(0)} ms; ${run.detail}`);
  }
} finally {
  await browser.close();
}
