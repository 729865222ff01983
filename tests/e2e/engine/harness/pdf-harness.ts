/*
 * The PDF browser-test page, beside the engine harness (same server, same
 * policy). Fixtures are served at /__fixtures/<name> by the test
 * (tests/e2e/engine/pdf-support.ts routes them).
 *
 * window.pdfHarness:
 *   open(name, passwords?)  makePDF over the fixture; with `passwords` every
 *     password request takes the next entry (null gives up) and its reason
 *     is kept in `reasons`. The book is `book`; resolves to its summary.
 *   show(index, scale = 1)  the page document of that section in a trusted
 *     frame in #stage, rendered at the scale; resolves to its document.
 *   ink(canvas)  how many pixels of a canvas are not blank.
 *   darkShare(canvas)  the share of its pixels that show dark (dark-pixels.ts).
 *   thumbnails(name, {panel, bookKey, currentSection, active})  the reader's
 *     thumbnail panel over the fixture in #panel, `panel` px wide; the
 *     view's page changes land in `goTos`.
 *   closeThumbnails()  unmounts the panel.
 *   storePassword(key, password)  the password that opened a book (null forgets it).
 *   versions()  the library version as the adapter and the thumbnails see it.
 *   watchRenders()  live counts of page renders in flight ({active, most, count}).
 *   exercise(bytes)  opens a damaged file as the reader would; answers "ok"
 *     or the failure as "Name: message".
 */
import * as pdfjs from 'pdfjs-dist';
import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { pdfjs as componentPdfjs } from 'react-pdf';
import { makePDF, SAFE_DOCUMENT_OPTIONS, type PdfBook, type PageSource } from '../../../../reader-engine/pdf/index.ts';
import { clearPdfPassword, setPdfPassword } from '../../../../reader-engine/model/index.ts';
import { ReaderPdfThumbnails } from '../../../../app/reader/pdf-thumbnails.tsx';
import { darkShare } from './dark-pixels.ts';

const TRUSTED = 'allow-same-origin allow-scripts';

let book: PdfBook | null = null;
const reasons: number[] = [];
const goTos: number[] = [];
let panelRoot: Root | null = null;

async function fixture(name: string): Promise<File> {
  const response = await fetch(`/__fixtures/${name}`);
  if (!response.ok) throw new Error(`no fixture ${name}`);
  return new File([await response.blob()], name, { type: 'application/pdf' });
}

async function open(name: string, passwords?: (string | null)[]) {
  book?.destroy();
  book = null;
  reasons.length = 0;
  const answers = passwords?.slice();
  const onPassword = answers
    ? (reason: number) => {
        reasons.push(reason);
        return answers.shift() ?? null;
      }
    : undefined;
  book = await makePDF(await fixture(name), { onPassword });
  return { metadata: book.metadata, toc: book.toc, pageSize: book.pageSize, sections: book.sections.length };
}

async function frameOf(source: PageSource, width: number, height: number): Promise<HTMLIFrameElement> {
  const frame = document.createElement('iframe');
  frame.sandbox.value = TRUSTED;
  frame.style.width = `${width}px`;
  frame.style.height = `${height}px`;
  const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  frame.src = source.src;
  document.getElementById('stage')!.replaceChildren(frame);
  await loaded;
  return frame;
}

const shown: { source: PageSource | null; frame: HTMLIFrameElement | null } = { source: null, frame: null };

async function show(index: number, scale = 1): Promise<Document> {
  const source = await book!.sections[index]!.load();
  const { width, height } = book!.pageSize;
  const frame = await frameOf(source, width * scale, height * scale);
  await source.onZoom({ doc: frame.contentDocument!, scale });
  Object.assign(shown, { source, frame });
  return frame.contentDocument!;
}

function ink(canvas: HTMLCanvasElement): number {
  const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
  let count = 0;
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3]! > 0 && (data[i]! < 200 || data[i + 1]! < 200 || data[i + 2]! < 200)) count++;
  }
  return count;
}

interface ThumbnailOptions {
  panel: number;
  bookKey?: string;
  currentSection?: number;
  active?: boolean;
}

async function thumbnails(name: string, options: ThumbnailOptions) {
  const file = await fixture(name);
  const host = document.getElementById('panel')!;
  host.style.width = `${options.panel}px`;
  goTos.length = 0;
  panelRoot ??= createRoot(host);
  panelRoot.render(
    createElement(ReaderPdfThumbnails, {
      file,
      bookKey: options.bookKey ?? name,
      panelWidth: (options.panel / window.innerWidth) * 100,
      active: options.active ?? true,
      currentSection: options.currentSection ?? 0,
      onGoTo: (index: number) => void goTos.push(index),
    }),
  );
}

function closeThumbnails(): void {
  panelRoot?.unmount();
  panelRoot = null;
}

/** Counts renders of any page in flight, through the library's shared page prototype. */
async function watchRenders() {
  const probe = await pdfjs.getDocument({ data: new Uint8Array(await (await fixture('text.pdf')).arrayBuffer()), ...SAFE_DOCUMENT_OPTIONS }).promise;
  const proto = Object.getPrototypeOf(await probe.getPage(1));
  const original = proto.render;
  const state = { active: 0, most: 0, count: 0 };
  proto.render = function (this: unknown, ...args: unknown[]) {
    const task = original.apply(this, args);
    state.active++;
    state.count++;
    state.most = Math.max(state.most, state.active);
    task.promise.finally(() => state.active--).catch(() => {});
    return task;
  };
  return state;
}

/** Opens and reads every page of a (damaged) file; settles on the outcome's text. */
async function exercise(bytes: number[]): Promise<string> {
  const file = new File([Uint8Array.from(bytes)], 'mutant.pdf');
  try {
    const mutant = await makePDF(file, { onPassword: () => null });
    try {
      for (const item of mutant.toc) await mutant.splitTOCHref(item.href);
      await mutant.sections[0]!.load(true);
    } finally {
      mutant.destroy();
    }
    return 'ok';
  } catch (error) {
    return error instanceof Error ? `${error.name}: ${error.message}` : `non-error: ${String(error)}`;
  }
}

const pdfHarness = {
  watchRenders,
  exercise,
  fixture,
  open,
  show,
  ink,
  darkShare,
  thumbnails,
  closeThumbnails,
  storePassword: (key: string, password: string | null) => (password ? setPdfPassword(key, password) : clearPdfPassword(key)),
  reasons,
  goTos,
  shown,
  versions: () => ({ adapter: pdfjs.version, thumbnails: componentPdfjs.version, shared: pdfjs.getDocument === componentPdfjs.getDocument }),
  get book() {
    return book;
  },
};

declare global {
  interface Window {
    pdfHarness: typeof pdfHarness;
  }
}

window.pdfHarness = pdfHarness;
document.documentElement.dataset.ready = 'true';
