// Read-aloud text figures, run inside Chromium by run.ts: a 200-word batch
// from a 1 MB section with every skip rule on (plain extraction as the
// baseline), and the web-address pattern on adversarial text of two sizes.
import { fillerText } from '@/tools/fixtures/random.ts';
import type { Section } from '@/reader-engine/model/index.ts';
import { AUTO_SKIP_RULES, WEB_ADDRESS_SOURCE, findWebAddresses } from '@/tts/text/rules.ts';
import { extractBatch, SectionTextCache, type ReadingView } from '@/tts/text/batches.ts';

export interface TimingResult {
  name: string;
  medianMs: number;
  runs: number;
}

export interface PatternTiming {
  size: number;
  medianMs: number;
  matches: number;
}

export interface TextBenchResult {
  sectionBytes: number;
  batches: TimingResult[];
  pattern: PatternTiming[];
  finder: PatternTiming[];
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

function sentence(seed: number): string {
  const words = fillerText(seed, 14).split(' ');
  words[0] = words[0]!.charAt(0).toUpperCase() + words[0]!.slice(1);
  if (seed % 5 === 0) words.splice(6, 0, '(an aside here)');
  if (seed % 7 === 0) words.splice(4, 0, 'see https://example.org/page?id=7');
  if (seed % 11 === 0) words.splice(3, 0, '[12]');
  return `${words.join(' ')}.`;
}

function sectionMarkup(bytes: number): string {
  const paragraphs: string[] = [];
  let size = 0;
  for (let p = 0; size < bytes; p++) {
    const text = Array.from({ length: 8 }, (_, s) => sentence(p * 8 + s)).join(' ');
    const link = p % 9 === 0 ? ` <a href="#n${p}">note ${p}</a>` : '';
    const table = p % 50 === 0 ? '<table><tr><td>cell</td><td>value</td></tr></table>' : '';
    const markup = `<p>${text}${link}</p>${table}`;
    paragraphs.push(markup);
    size += markup.length;
  }
  return `<html lang="en"><body>${paragraphs.join('\n')}</body></html>`;
}

async function timeBatches(name: string, doc: Document, rules: typeof AUTO_SKIP_RULES, warm: boolean): Promise<TimingResult> {
  const section: Section = { id: 0, load: () => '', size: 1, createDocument: () => doc };
  const view: ReadingView = { book: { sections: [section] } };
  const times: number[] = [];
  const runs = 15;
  for (let i = 0; i < runs; i++) {
    const cache = new SectionTextCache();
    const cursor = { sectionIndex: 0, textOffset: 0 };
    if (warm) await extractBatch({ view, from: { cursor }, rules, spec: 200, lang: 'en', cache });
    const start = performance.now();
    const batch = await extractBatch({ view, from: { cursor: warm ? { sectionIndex: 0, textOffset: 20_000 } : cursor }, rules, spec: 200, lang: 'en', cache });
    times.push(performance.now() - start);
    if (!batch?.text) throw new Error('no batch');
  }
  return { name, medianMs: median(times), runs };
}

// Runs that the address pattern could start on again and again: dotted
// labels without a top-level label, long labels, bare schemes, digits.
function adversarial(size: number): string {
  const pieces = [
    'a.'.repeat(400),
    `${'b'.repeat(63)}.`.repeat(20),
    'http://'.repeat(50),
    'www.'.repeat(100),
    '1.'.repeat(300),
    'x-'.repeat(300),
    'ｈttps：／／'.repeat(30),
    ' ',
  ];
  let text = '';
  for (let i = 0; text.length < size; i++) text += pieces[i % pieces.length];
  return text.slice(0, size);
}

// The pattern as the speech marks apply it, and the finder extraction uses.
function timePattern(size: number, find: (text: string) => number): PatternTiming {
  const text = adversarial(size);
  const times: number[] = [];
  let matches = 0;
  for (let i = 0; i < 7; i++) {
    const start = performance.now();
    matches = find(text);
    times.push(performance.now() - start);
  }
  return { size, medianMs: median(times), matches };
}

const byPattern = (text: string) => [...text.matchAll(new RegExp(WEB_ADDRESS_SOURCE, 'gi'))].length;
const byFinder = (text: string) => [...findWebAddresses(text)].length;

export async function runBenchmarks(): Promise<TextBenchResult> {
  const markup = sectionMarkup(1_000_000);
  const doc = new DOMParser().parseFromString(markup, 'text/html');
  // Warm-up: the segmenters' data and the patterns compile once.
  await timeBatches('warm-up', doc, AUTO_SKIP_RULES, false);
  const batches = [
    await timeBatches('first batch, all rules', doc, AUTO_SKIP_RULES, false),
    await timeBatches('next batch, all rules', doc, AUTO_SKIP_RULES, true),
    await timeBatches('baseline: first batch, plain', doc, [], false),
  ];
  timePattern(100_000, byPattern);
  timePattern(100_000, byFinder);
  return {
    sectionBytes: markup.length,
    batches,
    pattern: [timePattern(1_000_000, byPattern), timePattern(2_000_000, byPattern)],
    finder: [timePattern(1_000_000, byFinder), timePattern(2_000_000, byFinder)],
  };
}
