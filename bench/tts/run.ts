// The streaming speech client in Chromium against the fake (no synthesis
// delay): the first sentence cold (token, connect, request) against a
// hand-written baseline of the same steps, warm against the raw time from
// the request to the frame that completes the first sentence, and the heap after 300 batches of 12
// three-second sentences against that after 10; playback of 200 sentences
// (heap after 200 against after 20, sounds loaded at once) and a sentence
// highlight in a 1 MB section; then the first audio after play in the reader
// (first-audio.ts). Prints figures; asserts nothing.
//   node --import tsx bench/tts/run.ts
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { localhostUrl } from '../../tests/e2e/support/app-page.ts';
import { launchChromium } from '../../tests/e2e/support/browser.ts';
import { serveStatic } from '../../tests/e2e/support/static-server.ts';
import { startFakeServiceProcess } from '../../tools/fake-service/harness.ts';
import { bundleForPage } from '../frontend-db/bundle.ts';

const RUNS = 9;
const COLD_RATIO = 1.5;
const WARM_OVER_MS = 5;
const HEAP_RATIO = 1.2;
const HIGHLIGHT_MS = 5;
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;
const verdict = (ok: boolean) => (ok ? 'within target' : 'OVER TARGET');
// Twelve words are three seconds at the fake's pace.
const SENTENCE = 'Every one of these twelve words takes a quarter second to say.';
const BATCH = Array.from({ length: 12 }, () => SENTENCE).join(' ');

const dir = mkdtempSync(join(tmpdir(), 'folivox-tts-bench-'));
writeFileSync(join(dir, 'index.html'), '<!doctype html><title>tts bench</title>');
const [service, site, code] = await Promise.all([
  startFakeServiceProcess(),
  serveStatic(dir),
  bundleForPage(fileURLToPath(new URL('./page.ts', import.meta.url)), 'ttsBench', 'e2e'),
]);
const browser = await launchChromium({
  trustedSpki: [service.serverSpki],
  hostMap: { hosts: ['speech.fake.test', 'speech-overseas.fake.test', 'speech-gateway.fake.test'], port: service.port },
  args: ['--autoplay-policy=no-user-gesture-required'],
});
try {
  const page = await browser.newPage();
  page.on('pageerror', (error) => console.error('bench page error:', error.message));
  await page.goto(localhostUrl(site.url));
  await page.addScriptTag({ content: code });
  const call = <T>(name: string, ...args: unknown[]) =>
    page.evaluate(([n, a]) => (window as unknown as { ttsBench: Record<string, (...x: unknown[]) => Promise<unknown>> }).ttsBench[n as string]!(...(a as unknown[])), [name, args] as const) as Promise<T>;

  const cold: number[] = [];
  const base: number[] = [];
  const warmOver: number[] = [];
  const beforeSend: number[] = [];
  const afterFrame: number[] = [];
  for (let i = 0; i < RUNS; i += 1) {
    // Alternate so that neither side always runs on a warmer machine.
    base.push(await call<number>('baseline', SENTENCE));
    cold.push(await call<number>('cold', SENTENCE));
    const w = await call<{ totalMs: number; requestToFrameMs: number; beforeSendMs: number; afterFrameMs: number }>('warm', SENTENCE);
    warmOver.push(w.totalMs - w.requestToFrameMs);
    beforeSend.push(w.beforeSendMs);
    afterFrame.push(w.afterFrameMs);
  }
  const coldRatio = median(cold) / median(base);
  console.log(`first sentence cold: median ${median(cold).toFixed(1)} ms, baseline ${median(base).toFixed(1)} ms, ratio ${coldRatio.toFixed(2)}x (target ${COLD_RATIO}x, ${verdict(coldRatio <= COLD_RATIO)})`);
  console.log(`first sentence warm: median ${median(warmOver).toFixed(1)} ms over its request-to-completing-frame time (target ${WARM_OVER_MS} ms, ${verdict(median(warmOver) <= WARM_OVER_MS)}): ${median(beforeSend).toFixed(1)} ms to send, ${median(afterFrame).toFixed(1)} ms from the frame to the sentence`);

  const cdp = await page.context().newCDPSession(page);
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    return (await cdp.send('Runtime.getHeapUsage')).usedSize;
  };
  await call('batches', 10, BATCH);
  const after10 = await heap();
  await call('batches', 290, BATCH);
  const after300 = await heap();
  const heapRatio = after300 / after10;
  console.log(`heap after GC: ${(after10 / 1048576).toFixed(1)} MiB after 10 batches, ${(after300 / 1048576).toFixed(1)} MiB after 300, ratio ${heapRatio.toFixed(2)}x (target ${HEAP_RATIO}x, ${verdict(heapRatio <= HEAP_RATIO)})`);

  // Playback: sentences from the fake played through the online voice client.
  const first20 = await call<{ played: number; maxHowls: number }>('playSentences', 20);
  const heap20 = await heap();
  const next180 = await call<{ played: number; maxHowls: number }>('playSentences', 180);
  const heap200 = await heap();
  const playRatio = heap200 / heap20;
  const howls = Math.max(first20.maxHowls, next180.maxHowls);
  console.log(`playback heap after GC: ${(heap20 / 1048576).toFixed(1)} MiB after ${first20.played} sentences, ${(heap200 / 1048576).toFixed(1)} MiB after ${first20.played + next180.played}, ratio ${playRatio.toFixed(2)}x (target ${HEAP_RATIO}x, ${verdict(playRatio <= HEAP_RATIO)}); at most ${howls} sounds loaded (target 2, ${verdict(howls <= 2)})`);

  const lit = await call<{ bytes: number; firstMs: number; medianMs: number }>('highlightInLargeSection');
  console.log(`sentence highlight in a ${(lit.bytes / 1048576).toFixed(2)} MiB section: median ${lit.medianMs.toFixed(2)} ms (target ${HIGHLIGHT_MS} ms, ${verdict(lit.medianMs <= HIGHLIGHT_MS)}); the first, which indexes the section, ${lit.firstMs.toFixed(1)} ms`);
} finally {
  await browser.close();
  await service.stop();
  await site.close();
  rmSync(dir, { recursive: true, force: true });
}

await import('./first-audio.ts');
