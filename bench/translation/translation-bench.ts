// Whole-book and word translation work on the page's own thread, run inside
// Chromium by run.ts; each figure has a baseline measured in the same run.
import * as CFI from '@/reader-engine/epubcfi';
import { translationFilter } from '@/reader-engine/cfi-fallback';
import { sanitizeBookMarkup } from '@/reader-engine/sanitize';
import type { BookTranslation } from '@/core/appService';
import { orderedBatches } from '@/app/reader/translation/batching.ts';
import { collectPreload, collectVisible, documentBlocks, isCandidate } from '@/app/reader/translation/collect.ts';
import { injectContent, forgetInjectionRecord } from '@/app/reader/translation/inject.ts';
import { buildQuery, fromLanguage, showTranslateButton, wordCount } from '@/app/reader/translation/selectionText.ts';

interface BenchResult {
  name: string;
  medianMs: number;
  targetMs: number;
  baselineMs: number;
  baseline: string;
}

async function median(rounds: number, run: () => unknown): Promise<number> {
  const samples: number[] = [];
  for (let i = 0; i < rounds; i++) {
    const start = performance.now();
    await run();
    samples.push(performance.now() - start);
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

const SENTENCE = 'The old keeper walked along the shore and counted the boats that came back before the storm. ';
const page = (paragraphs: number, sentences: number) =>
  `<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>t</title></head><body>${Array.from(
    { length: paragraphs },
    (_, i) => `<p id="p${i}">${SENTENCE.repeat(sentences)}<em>end ${i}</em>.</p>`,
  ).join('')}</body></html>`;

function show(markup: string): { doc: Document; frame: HTMLIFrameElement } {
  const frame = document.createElement('iframe');
  frame.style.cssText = 'width:800px;height:600px';
  document.body.append(frame);
  const doc = frame.contentDocument!;
  doc.open();
  doc.write(markup.replace(/^<\?xml[^>]*>/, ''));
  doc.close();
  return { doc, frame };
}

const words = (t: string) => wordCount(t, 'en');
// As the view makes them: the translation filter only for ranges that hold translation.
const cfiOf = (el: Element) => {
  const r = el.ownerDocument.createRange();
  r.selectNodeContents(el);
  return CFI.fromRange(r, el.querySelector('[data-translation]') ? translationFilter() : undefined);
};

export async function runBenchmarks(): Promise<BenchResult[]> {
  const results: BenchResult[] = [];
  // 60 visible paragraphs of a page in view.
  {
    const { doc, frame } = show(page(60, 2));
    const range = doc.createRange();
    range.selectNodeContents(doc.body);
    const ctx = () => ({ sectionIndex: 0, cfiOf, blocks: documentBlocks(doc) });
    const medianMs = await median(15, () => orderedBatches(collectVisible(range, ctx()).filter(isCandidate), (p) => words(p.text)));
    const baselineMs = await median(15, () => [...doc.querySelectorAll('p')].map((p) => p.textContent));
    results.push({ name: 'collect and batch 60 paragraphs', medianMs, targetMs: 15, baselineMs, baseline: 'reading their text' });
    frame.remove();
  }
  // The preload after the first page of a 400 KB section.
  const big = page(400, 10);
  {
    const { doc, frame } = show(big);
    const first = doc.getElementById('p0')!;
    const range = doc.createRange();
    range.selectNodeContents(first);
    const ctx = { sectionIndex: 0, cfiOf, blocks: documentBlocks(doc) };
    const visible = collectVisible(range, ctx);
    const medianMs = await median(15, () => collectPreload(range, visible, ctx, words));
    const baselineMs = await median(15, () => [...doc.querySelectorAll('p')].slice(0, 20).map((p) => p.textContent));
    results.push({ name: `preload of a ${Math.round(big.length / 1024)} KB section`, medianMs, targetMs: 15, baselineMs, baseline: 'reading 20 paragraphs' });
    frame.remove();
  }
  // 500 stored translations put into that section's markup, sanitised again.
  {
    const clean = sanitizeBookMarkup(big, 'application/xhtml+xml').markup;
    const doc = new DOMParser().parseFromString(clean, 'application/xhtml+xml');
    const translations: BookTranslation['translations'] = {};
    [...doc.querySelectorAll('p')].slice(0, 500).forEach((p, i) => {
      translations[cfiOf(p)] = { segmentId: `s${i}`, originalText: '', createTime: 0, updateTime: 0, translation: { fr: `Le gardien <em>${i}</em>.` } };
    });
    const record: BookTranslation = { hash: 'bench', books: [], translations, createTime: 0, updateTime: 0 };
    const state = {
      active: true,
      target: 'fr',
      hash: 'bench',
      index: 0,
      resolve: (cfi: string) => ({ index: 0, anchor: (d: Document) => CFI.toRange(d, cfi, translationFilter()) }),
      readRecord: async () => record,
      cfiOf: (_index: number, el: Element) => cfiOf(el),
    };
    let round = 0;
    const medianMs = await median(9, async () => {
      forgetInjectionRecord('bench');
      return injectContent(clean + ' '.repeat(++round), state);
    });
    const baselineMs = await median(9, () => {
      const parsed = new DOMParser().parseFromString(clean, 'application/xhtml+xml');
      return sanitizeBookMarkup(new XMLSerializer().serializeToString(parsed), 'application/xhtml+xml');
    });
    results.push({ name: 'inject stored translations into 400 paragraphs (re-sanitised)', medianMs, targetMs: Math.round(3 * baselineMs), baselineMs, baseline: 'parse, sanitise, serialise' });
  }
  // A selection in a 5000-character paragraph.
  {
    const paragraph = SENTENCE.repeat(Math.ceil(5000 / SENTENCE.length)).slice(0, 5000);
    const at = paragraph.indexOf('counted', 2500);
    const medianMs = await median(50, () => {
      const q = buildQuery({ paragraph, start: at, end: at + 5, selected: paragraph.slice(at, at + 5) }, 'en');
      fromLanguage(q, 'en');
      showTranslateButton({ word: q.word, context: q.txt, userLanguage: 'en', bookLanguage: 'en' });
    });
    const baselineMs = await median(50, () => paragraph.indexOf('counted', at));
    results.push({ name: 'analyse a selection in a 5000-character paragraph', medianMs, targetMs: 1, baselineMs, baseline: 'one search in it' });
  }
  return results;
}
