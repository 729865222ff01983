// 10,000 BOOK events (100 stores × 100 books) arriving in 100 reads while
// the result view is open, run inside Chromium by run.ts: the time from the
// first read to the view showing 100/100 stores with its first page, against
// a baseline that only parses the same events. Asserts nothing.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { ResultView } from '@/app/library/store-search/components/ResultView.tsx';
import { createSearchFlow, useFindBooksStore } from '@/app/library/store-search/searchFlow.ts';
import type { OpenStoreStream, StreamHandlers } from '@/app/library/store-search/streams.ts';

export interface BenchResult {
  name: string;
  medianMs: number;
  targetMs: number;
  detail?: string;
}

const STORES = 100;
const PER_STORE = 100;
const READS = 100;

function events(): string[] {
  const list: string[] = [];
  for (let book = 0; book < PER_STORE; book++) {
    for (let store = 0; store < STORES; store++) {
      list.push(JSON.stringify({ title: `Book ${store}-${book}`, author: `Author ${book}`, storeId: `s${store}`, storeName: `Store ${store}`, format: 'epub', fileSize: 100_000 + book, s3Id: `f${store}-${book}` }));
    }
  }
  return list;
}

// A new task per read, as network reads arrive (timers would be clamped to 4 ms).
const channel = new MessageChannel();
const waiting: Array<() => void> = [];
channel.port1.onmessage = () => waiting.shift()?.();
const nextTask = () =>
  new Promise<void>((resolve) => {
    waiting.push(resolve);
    channel.port2.postMessage(null);
  });
const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

async function until(check: () => boolean): Promise<void> {
  while (!check()) await frame();
}

async function oneRun(data: string[]): Promise<{ ms: number; rows: number }> {
  useFindBooksStore.setState(useFindBooksStore.getInitialState(), true);
  useFindBooksStore.setState({ userStores: Array.from({ length: STORES }, (_, i) => ({ id: `s${i}`, name: `Store ${i}` })) });
  const handlers: StreamHandlers[] = [];
  const open: OpenStoreStream = (_path, _query, h) => {
    handlers.push(h);
    return { close() {} };
  };
  const flow = createSearchFlow(useFindBooksStore, { open, lookUpCover: async () => null, addHistory: () => {} });
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  flow.search('bench');
  root.render(createElement(ResultView, { flow, onOpen: () => {} }));
  handlers[0]!.onEvent({ type: 'KEYWORD_QUERY', data: 'bench' });
  await frame();
  const precise = handlers[1]!;
  const perRead = data.length / READS;
  const start = performance.now();
  for (let r = 0; r < READS; r++) {
    for (let i = r * perRead; i < (r + 1) * perRead; i++) precise.onEvent({ type: 'BOOK', data: data[i]! });
    await nextTask();
  }
  await until(() => (host.querySelector('[data-testid="store-search-status"]')?.textContent ?? '').includes('100/100') && host.querySelectorAll('[data-testid="store-result"]').length > 0);
  const ms = performance.now() - start;
  const rows = host.querySelectorAll('[data-testid="store-result"]').length;
  root.unmount();
  host.remove();
  return { ms, rows };
}

async function baseline(data: string[]): Promise<number> {
  const start = performance.now();
  const perRead = data.length / READS;
  for (let r = 0; r < READS; r++) {
    for (let i = r * perRead; i < (r + 1) * perRead; i++) JSON.parse(data[i]!);
    await nextTask();
  }
  return performance.now() - start;
}

const median = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

export async function runBenchmarks(): Promise<BenchResult[]> {
  const data = events();
  await oneRun(data);
  const runs: Array<{ ms: number; rows: number }> = [];
  const base: number[] = [];
  for (let i = 0; i < 7; i++) {
    base.push(await baseline(data));
    runs.push(await oneRun(data));
  }
  const view = median(runs.map((r) => r.ms));
  const parse = median(base);
  return [
    { name: 'parse only, 100 reads (baseline)', medianMs: parse, targetMs: Infinity },
    {
      name: '10,000 BOOK events with the result view open',
      medianMs: view,
      targetMs: 500,
      detail: `${(view / parse).toFixed(1)}x baseline; rows rendered ${[...new Set(runs.map((r) => r.rows))].join('/')} of 10,000 results`,
    },
  ];
}
