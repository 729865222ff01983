// MOBI reader benchmarks in Node: PalmDOC and HUFF/CDIC decoding speed, and
// how many text records an AZW3's first section reads. Reports each against
// its target and a baseline measured in the same run; asserts nothing.
//   node --import tsx bench/engine-mobi/run.ts
import { Blob as NodeBlob } from 'node:buffer';
import { unzlibSync } from 'fflate';
import { decompressPalmDOC } from '../../reader-engine/mobi/palmdoc.ts';
import { makeHuffCdic } from '../../reader-engine/mobi/huffcdic.ts';
import { MOBI } from '../../reader-engine/mobi/index.ts';
import { compressPalmDOC, makeHuffCdic as writeHuffCdic } from '../../tools/fixtures/mobi/compress.ts';
import { HUFF_PHRASES, kf8 } from '../../tools/fixtures/mobi/index.ts';
import { kf8Records, writeKF8 } from '../../tools/fixtures/mobi/writer.ts';
import { fillerText } from '../../tools/fixtures/random.ts';
import { JSDOM } from 'jsdom';

const RECORD = 4096;
const text = new TextEncoder().encode(
  Array.from({ length: 400 }, (_, i) => `<p>${fillerText(i + 1, 1500)} naïve — 中文 ${i}</p>`).join('<mbp:pagebreak/>'),
);
const chunks: Uint8Array[] = [];
for (let at = 0; at < text.length; at += RECORD) chunks.push(text.subarray(at, at + RECORD));

/** Median throughput in MB/s of decoding every record, over `rounds` rounds. */
function throughput(decode: (record: Uint8Array, i: number) => Uint8Array, records: Uint8Array[], rounds = 15): number {
  const samples: number[] = [];
  for (let r = 0; r < rounds; r++) {
    let bytes = 0;
    const start = performance.now();
    records.forEach((record, i) => (bytes += decode(record, i).length));
    samples.push(bytes / 1e6 / ((performance.now() - start) / 1000));
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)]!;
}

// Baseline: UTF-8 decoding of the same records, which the reader does after either.
const utf8 = new TextDecoder();
const baseline = throughput((_, i) => {
  utf8.decode(chunks[i]!);
  return chunks[i]!;
}, chunks);

function report(name: string, mbs: number, target: number) {
  const verdict = mbs >= target ? 'within target' : 'BELOW TARGET';
  console.log(
    `${name}: median ${mbs.toFixed(1)} MB/s (target ≥ ${target} MB/s, ${verdict}); ` +
      `baseline UTF-8 decoding ${baseline.toFixed(1)} MB/s, ratio ${(baseline / mbs).toFixed(1)}x`,
  );
}

const palm = chunks.map(compressPalmDOC);
report(`PalmDOC, ${(text.length / 1e6).toFixed(1)} MB`, throughput(decompressPalmDOC, palm), 100);

// As in real books, the dictionary holds the text's words and the common markup.
const WORDS = 'lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et dolore magna aliqua';
const writer = writeHuffCdic([...HUFF_PHRASES, ...WORDS.split(' ').map((w) => ({ text: `${w} ` }))]);
const huff = chunks.map(writer.encode);
// A fresh dictionary per round would time the one-off phrase expansion; real books keep it.
const decodeHuff = makeHuffCdic(writer.huff, writer.cdics, RECORD * 4);
report(`HUFF/CDIC, ${(text.length / 1e6).toFixed(1)} MB`, throughput(decodeHuff, huff), 20);

// The reader parses sections with the DOM; jsdom stands in for the page's.
const { window } = new JSDOM('');
Object.assign(globalThis, { DOMParser: window.DOMParser, XMLSerializer: window.XMLSerializer });

class CountingBlob extends NodeBlob {
  readonly slices: number[] = [];
  override slice(start = 0, end = this.size): NodeBlob {
    this.slices.push(start);
    return super.slice(start, end);
  }
}

const chapters = Array.from({ length: 60 }, (_, i) => ({
  head: '<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head><body>',
  tail: '</body></html>',
  fragments: [`<h1 id="c${i}">Chapter ${i + 1}</h1><p>${fillerText(100 + i, 2500)}</p>`, `<p>${fillerText(200 + i, 1500)}</p>`],
}));
const description = kf8({ sections: chapters, ncx: [], guide: [], compression: 'palmdoc' });
const bytes = writeKF8(description);
const layout = kf8Records(description);
const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
const offsets = Array.from({ length: view.getUint16(76) }, (_, i) => view.getUint32(78 + i * 8));
const numText = view.getUint16(offsets[0]! + 8);
const blob = new CountingBlob([bytes]);
const book = await new MOBI({ unzlib: unzlibSync }).open(blob as unknown as Blob);
const textRead = () => new Set(blob.slices.map((s) => offsets.indexOf(s)).filter((i) => i >= 1 && i <= numText)).size;
const atOpen = textRead();
await book.sections[0]!.createDocument!();
const [start, end] = layout.sectionRanges[0]!;
const own = Math.floor((end - 1) / RECORD) - Math.floor(start / RECORD) + 1;
console.log(
  `AZW3 first section (${chapters.length} sections, ${numText} text records): ${atOpen} read at open, ` +
    `${textRead()} after the first section (target: its own ${own}); baseline: all ${numText}`,
);
