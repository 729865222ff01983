// In-book search over 300 sections (about 5 MB of text), run inside Chromium
// by run.ts: the time to "done" and the longest task between two turns of the
// event loop, with the exact-match (plain substring) search as the baseline.
import { fillerText } from '@/tools/fixtures/random.ts';
import { searchBook, searchMatcher, type Matcher, type SearchOptions } from '@/reader-engine/search/index.ts';
import { textWalker } from '@/reader-engine/text-walker/index.ts';

export interface SearchBenchResult {
  name: string;
  totalMs: number;
  longestTaskMs: number;
  /** The slowest single section: making its document, and searching it. */
  slowestParseMs: number;
  slowestMatchMs: number;
  hits: number;
  textBytes: number;
}

const SECTIONS = 300;
const PARAGRAPHS = 24;

function sectionMarkup(seed: number): string {
  const paragraphs: string[] = [];
  for (let p = 0; p < PARAGRAPHS; p++) {
    const words = fillerText(seed * 100 + p, 110).split(' ');
    // Inline elements split words over text nodes, as books do.
    words[7] = `<em>${words[7]}</em>`;
    words[40] = `<a href="#n${p}">${words[40]}</a>`;
    paragraphs.push(`<p>${words.join(' ')}</p>`);
  }
  return `<html lang="en"><head><title>${seed}</title></head><body><h1>Chapter ${seed}</h1>${paragraphs.join('\n')}</body></html>`;
}

// The longest task while the search runs: Chromium reports tasks over 50 ms
// as long tasks; a message heartbeat measures the gaps below that.
function watchTasks() {
  let longest = 0;
  let last = performance.now();
  let running = true;
  const observer = new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longest = Math.max(longest, entry.duration);
  });
  observer.observe({ type: 'longtask' });
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    if (running) setTimeout(() => channel.port2.postMessage(null), 0);
  };
  channel.port2.postMessage(null);
  return () => {
    running = false;
    channel.port1.close();
    for (const entry of observer.takeRecords()) longest = Math.max(longest, entry.duration);
    observer.disconnect();
    return longest;
  };
}

async function run(name: string, markups: string[], options: SearchOptions, query: string): Promise<SearchBenchResult> {
  const parser = new DOMParser();
  let slowestParseMs = 0;
  let slowestMatchMs = 0;
  const timed = <T>(fn: () => T, record: (ms: number) => void): T => {
    const start = performance.now();
    const value = fn();
    record(performance.now() - start);
    return value;
  };
  const book = {
    sections: markups.map((m, id) => ({
      id,
      size: m.length,
      load: () => '',
      createDocument: () => timed(() => parser.parseFromString(m, 'text/html'), (ms) => (slowestParseMs = Math.max(slowestParseMs, ms))),
    })),
  };
  const inner = searchMatcher(textWalker, { defaultLocale: 'en', ...options });
  const matcher: Matcher = function* (doc, q) {
    yield* timed(() => [...inner(doc, q)], (ms) => (slowestMatchMs = Math.max(slowestMatchMs, ms)));
  };
  const stop = watchTasks();
  const start = performance.now();
  let hits = 0;
  for await (const record of searchBook(book, matcher, { query, cfiOf: (i, range) => `${i}/${range.startOffset}` })) {
    if (record === 'done') break;
    if (typeof record === 'object' && 'subitems' in record) hits += record.subitems.length;
  }
  const totalMs = performance.now() - start;
  return {
    name,
    totalMs,
    longestTaskMs: stop(),
    slowestParseMs,
    slowestMatchMs,
    hits,
    textBytes: markups.reduce((n, m) => n + m.length, 0),
  };
}

export async function runBenchmarks(): Promise<SearchBenchResult[]> {
  const markups = Array.from({ length: SECTIONS }, (_, i) => sectionMarkup(i + 1));
  // Warm-up: the first search pays for compiling the matcher and Intl data.
  await run('warm-up', markups.slice(0, 10), {}, 'dolor sit');
  return [
    await run('default options', markups, {}, 'dolor sit'),
    await run('baseline: exact match', markups, { matchCase: true, matchDiacritics: true }, 'dolor sit'),
  ];
}
