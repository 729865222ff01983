// Local book service benchmarks, run inside Chromium by run.ts against the
// page's own IndexedDB. Each result comes with its target and a baseline
// measured in the same run.
import { zipSync, strToU8 } from 'fflate';
import { loadSettingsRecords } from '@/core/db/index.ts';
import { AppFileSystem, WebAppService } from '@/core/appService/index.ts';
import { md5OfBlob } from '@/core/transfers/index.ts';
import { BookOpener } from '@/reader-engine/book/index.ts';
import type { PageBenchResult as BenchResult } from '../frontend-db/bundle.ts';

const MiB = 1024 * 1024;
const BOOK_BYTES = 20 * MiB;
const HASHED_BYTES = 100 * MiB;
const HASH_ROUNDS = 3;
// 100 MB/s over the 100 MiB file.
const HASH_TARGET_MS = (HASHED_BYTES / 1e6 / 100) * 1000;
const IMPORT_ROUNDS = 5;
const SETTINGS_ROUNDS = 25;

let databases = 0;
const freshDatabase = () => `bench-app-${Date.now()}-${databases++}`;

const medianOf = (samples: number[]) => [...samples].sort((a, b) => a - b)[Math.floor(samples.length / 2)]!;

const PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=='),
  (c) => c.charCodeAt(0),
);

// An EPUB whose bulk is one stored image, so its size is what it says.
function largeEpub(): File {
  const filler = new Uint8Array(BOOK_BYTES);
  for (let at = 0; at < filler.length; at += 65_536) crypto.getRandomValues(filler.subarray(at, at + 65_536));
  const opf = `<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="id">bench-large-book</dc:identifier><dc:title>Large Book</dc:title>
    <dc:creator>Bench Writer</dc:creator><dc:language>en</dc:language><meta name="cover" content="cover"/>
  </metadata>
  <manifest>
    <item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="ch1" href="ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>
    <item id="plate" href="plate.png" media-type="image/png"/>
  </manifest>
  <spine><itemref idref="ch1"/></spine>
</package>`;
  const page = (body: string) => `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>t</title></head><body>${body}</body></html>`;
  const archive = zipSync(
    {
      mimetype: [strToU8('application/epub+zip'), { level: 0 }],
      'META-INF/container.xml': strToU8(
        '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>',
      ),
      'OEBPS/content.opf': strToU8(opf),
      'OEBPS/nav.xhtml': strToU8(page('<nav epub:type="toc"><ol><li><a href="ch1.xhtml">One</a></li></ol></nav>')),
      'OEBPS/ch1.xhtml': strToU8(page('<h1>One</h1><p>Text.</p><img src="plate.png"/>')),
      'OEBPS/cover.png': [PNG, { level: 0 }],
      'OEBPS/plate.png': [filler, { level: 0 }],
    },
    { level: 0 },
  );
  return new File([archive as Uint8Array<ArrayBuffer>], 'Large Book.epub', { type: 'application/epub+zip' });
}

async function importBench(): Promise<BenchResult> {
  const file = largeEpub();
  const beyondOpener: number[] = [];
  const hashes: number[] = [];
  for (let round = 0; round <= IMPORT_ROUNDS; round++) {
    let openerMs = 0;
    const open = async (f: File) => {
      const start = performance.now();
      try {
        return await new BookOpener(f).open();
      } finally {
        openerMs += performance.now() - start;
      }
    };
    const service = new WebAppService(new AppFileSystem(freshDatabase()), { open });
    const start = performance.now();
    const book = await service.importBook(file, []);
    const total = performance.now() - start;
    if (!book || !(await service.fs.exists(`${book.hash}/cover.png`, 'Books'))) throw new Error('import stored no cover');
    // baseline: the digest alone, the largest part of an import
    const hashStart = performance.now();
    await md5OfBlob(file);
    const hash = performance.now() - hashStart;
    // the first round warms the readers and the store
    if (round === 0) continue;
    beyondOpener.push(total - openerMs);
    hashes.push(hash);
  }
  return {
    name: 'importBook of a 20 MiB EPUB beyond the opener',
    medianMs: medianOf(beyondOpener),
    targetMs: 800,
    baselineMs: medianOf(hashes),
    baseline: 'the MD5 of the file alone',
  };
}

async function settingsBench(): Promise<BenchResult> {
  const db = freshDatabase();
  const service = new WebAppService(new AppFileSystem(db));
  await service.loadSettings();
  const loads: number[] = [];
  const reads: number[] = [];
  for (let round = 0; round < SETTINGS_ROUNDS; round++) {
    let start = performance.now();
    await service.loadSettings();
    loads.push(performance.now() - start);
    start = performance.now();
    await loadSettingsRecords(db);
    reads.push(performance.now() - start);
  }
  return {
    name: 'loadSettings',
    medianMs: medianOf(loads),
    targetMs: 20,
    baselineMs: medianOf(reads),
    baseline: 'reading the settings records',
  };
}

// The file is made once, outside the timing; reading it alone is the baseline.
async function hashBench(): Promise<BenchResult> {
  const part = new Uint8Array(MiB);
  for (let at = 0; at < part.length; at += 65_536) crypto.getRandomValues(part.subarray(at, at + 65_536));
  const file = new File(Array.from({ length: HASHED_BYTES / MiB }, () => part), 'large.bin');
  const drain = async () => {
    const reader = file.stream().getReader();
    while (!(await reader.read()).done) {
      // only the reading is timed
    }
  };
  const hashes: number[] = [];
  const reads: number[] = [];
  await md5OfBlob(file.slice(0, 8 * MiB));
  for (let round = 0; round < HASH_ROUNDS; round++) {
    let start = performance.now();
    await md5OfBlob(file);
    hashes.push(performance.now() - start);
    start = performance.now();
    await drain();
    reads.push(performance.now() - start);
  }
  const median = medianOf(hashes);
  return {
    name: `MD5 of a 100 MiB file (${(HASHED_BYTES / 1e6 / (median / 1000)).toFixed(0)} MB/s, target 100 MB/s)`,
    medianMs: median,
    targetMs: HASH_TARGET_MS,
    baselineMs: medianOf(reads),
    baseline: 'reading the file alone',
  };
}

export async function runBenchmarks(): Promise<BenchResult[]> {
  return [await settingsBench(), await importBench(), await hashBench()];
}
