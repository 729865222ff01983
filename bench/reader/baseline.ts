// The engine alone on a blank page, the reader benchmark's baseline: the book
// opener and a bare view to the first relocation, and page turns by next().
import { BookOpener } from '@/reader-engine/book/index.ts';
// Defines vox-view.
import '@/reader-engine/view/index.ts';
import type { View } from '@/reader-engine/view/index.ts';

export interface BaselineResult {
  openMs: number[];
  turnMedianMs: number;
}

const relocated = (target: EventTarget) => new Promise<void>((resolve) => target.addEventListener('relocate', () => resolve(), { once: true }));
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function open(file: File): Promise<{ view: View; ms: number }> {
  const view = document.createElement('vox-view') as View;
  view.style.cssText = 'display:block;width:1000px;height:700px';
  document.body.replaceChildren(view);
  const start = performance.now();
  const { book } = await new BookOpener(file).open();
  const first = relocated(view);
  await view.open(book);
  await view.init({});
  await first;
  return { view, ms: performance.now() - start };
}

export async function runBaseline(url: string, runs: number, turns: number): Promise<BaselineResult> {
  const file = new File([await (await fetch(url)).blob()], 'large.epub', { type: 'application/epub+zip' });
  const openMs: number[] = [];
  let last: View | null = null;
  for (let i = 0; i < runs; i++) {
    last?.close();
    const { view, ms } = await open(file);
    openMs.push(ms);
    last = view;
  }
  const renderer = last!.renderer!;
  const samples: number[] = [];
  for (let i = 0; i < turns; i++) {
    const start = performance.now();
    const done = relocated(renderer).then(() => performance.now() - start);
    void last!.next();
    samples.push(await done);
    await pause(150);
  }
  last!.close();
  samples.sort((a, b) => a - b);
  return { openMs, turnMedianMs: samples[Math.floor(samples.length / 2)]! };
}
