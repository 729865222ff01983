// The engine check page of the real-window smoke test: the PDF adapter opens
// the text fixture at the app origin and draws page 1 in a book frame the way
// the renderers load one; the window is revealed, and the document view
// checks follow beside it. Each outcome goes to the program's log.
import { showInFrame } from '../../../../reader-engine/fixed-layout/index.ts';
import { makePDF } from '../../../../reader-engine/pdf/index.ts';
import { FREEZE_BOOKS, PAYLOAD_BOOKS } from '../../../../tools/fixtures/hostile/index.ts';
import { checkFailures, checkHostile, checkLinkedPages, checkView } from './view-check.ts';
import { checkPages } from './pages-check.ts';

export const SCALE = 0.75;

interface Internals {
  invoke(cmd: string, payload?: unknown): Promise<unknown>;
}
const internals = (window as unknown as { __FOLIVOX_INTERNALS__: Internals }).__FOLIVOX_INTERNALS__;

// Which scripts the library starts as workers.
const workers: string[] = [];
const NativeWorker = window.Worker;
window.Worker = class extends NativeWorker {
  constructor(url: string | URL, options?: WorkerOptions) {
    workers.push(new URL(String(url), location.href).pathname);
    super(url, options);
  }
};

function log(event: string, metadata: Record<string, unknown>) {
  const entry = { timestamp: new Date().toISOString(), level: 'info', source: 'frontend', module: 'engine_check', event, metadata };
  return internals.invoke('append_diagnostic_logs', { entries: [entry], dropped: 0 });
}

async function check(): Promise<Record<string, unknown>> {
  const response = await fetch('/engine-check/text.pdf');
  const book = await makePDF(new File([await response.blob()], 'text.pdf', { type: 'application/pdf' }));
  const source = await book.sections[0]!.load();
  const frame = document.createElement('iframe');
  frame.id = 'pdf';
  frame.style.width = `${book.pageSize.width * SCALE}px`;
  frame.style.height = `${book.pageSize.height * SCALE}px`;
  document.body.append(frame);
  const doc = await showInFrame(frame, { markup: source.srcdoc, type: 'text/html' });
  if (!doc) throw new Error('The page document is out of reach');
  await source.onZoom({ doc, scale: SCALE });
  const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
  const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
  let inked = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i + 3]! > 0 && data[i]! < 128) inked++;
  return {
    workers,
    title: book.metadata.title,
    pages: book.sections.length,
    // The log hides anything named like text.
    chapterShown: (doc.querySelector('.textLayer')?.textContent ?? '').includes('Chapter 1'),
    canvas: [canvas.width, canvas.height, inked],
  };
}

const outcome = await check().catch((error: unknown) => ({ workers, error: String(error) }));
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
await log('engine_check.pdf', outcome);
await internals.invoke('desktop_ui_ready', { generation: 0 });
await checkView(log).catch((error: unknown) => log('engine_check.epub', { error: String(error) }));
await checkHostile(log, ['epub-hostile.epub', 'epub-fxl-hostile.epub', ...PAYLOAD_BOOKS]);
await checkLinkedPages(log).catch((error: unknown) => log('engine_check.linked', { error: String(error) }));
await checkFailures(log, FREEZE_BOOKS.map(([name]) => name));
await checkPages(log);
await log('engine_check.done', {});
