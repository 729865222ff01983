// The engine check page of the real-window smoke test: the PDF adapter opens
// the text fixture at the app origin and draws page 1 in a book frame; the
// outcome goes to the program's log and the window is revealed.
import { makePDF } from '../../../../reader-engine/pdf/index.ts';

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
  frame.sandbox.value = 'allow-same-origin allow-scripts';
  frame.style.width = `${book.pageSize.width * SCALE}px`;
  frame.style.height = `${book.pageSize.height * SCALE}px`;
  // The page's own markup: a frame loaded from a blob: URL of this scheme is
  // out of the page's reach in WebKitGTK. Its first, empty document reports
  // a load too.
  const loaded = new Promise<void>((resolve) => {
    frame.addEventListener('load', () => frame.contentDocument?.URL === 'about:srcdoc' && resolve());
  });
  frame.srcdoc = source.srcdoc;
  document.body.append(frame);
  await loaded;
  await source.onZoom({ doc: frame.contentDocument!, scale: SCALE });
  const doc = frame.contentDocument!;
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
