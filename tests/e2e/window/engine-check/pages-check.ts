// Pages that real books need drawn right, in the real window: a comic's
// numbered pages in number order, a PDF with a 2,000-deep outline, and a PDF page set in its embedded font, drawn last where the
// document view was, so that the test can compare the screen with poppler.
import '../../../../reader-engine/view/index.ts';
import type { View } from '../../../../reader-engine/view/index.ts';
import { showInFrame } from '../../../../reader-engine/fixed-layout/index.ts';
import { makePDF } from '../../../../reader-engine/pdf/index.ts';
import { darkShare } from '../../engine/harness/dark-pixels.ts';

type Log = (event: string, metadata: Record<string, unknown>) => Promise<unknown>;

const SCALE = 0.75;
const EVENT_WAIT_MS = 10_000;

async function fixture(name: string, type: string): Promise<File> {
  const response = await fetch(`/engine-check/${name}`);
  return new File([await response.blob()], name, { type });
}

function relocated(view: View): Promise<number | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), EVENT_WAIT_MS);
    view.addEventListener(
      'relocate',
      (e) => {
        clearTimeout(timer);
        resolve(((e as CustomEvent).detail.section?.current as number | undefined) ?? null);
      },
      { once: true },
    );
  });
}

/** The names of the pages shown first and after one turn. */
async function checkComic(log: Log) {
  const view = document.createElement('vox-view') as View;
  Object.assign(view.style, { position: 'absolute', left: '580px', top: '60px', width: '540px', height: '594px', background: '#fff' });
  document.body.append(view);
  try {
    await view.open(await fixture('comic.cbz', 'application/vnd.comicbook+zip'));
    const first = relocated(view);
    await view.init({});
    const shown = [await first];
    const turned = relocated(view);
    await view.next();
    shown.push(await turned);
    const ids = view.book?.sections.map((s) => String(s.id)) ?? [];
    await log('engine_check.comic', { shown: shown.map((index) => (index === null ? null : ids[index])) });
  } catch (error) {
    await log('engine_check.comic', { error: String(error) });
  } finally {
    view.close();
    view.remove();
  }
}

async function checkDeepOutline(log: Log) {
  try {
    const book = await makePDF(await fixture('deep-outline.pdf', 'application/pdf'));
    let depth = 0;
    for (let item = book.toc[0]; item; item = item.subitems?.[0]) depth++;
    await log('engine_check.pdf_outline', { depth, pages: book.sections.length });
    book.destroy();
  } catch (error) {
    await log('engine_check.pdf_outline', { error: String(error) });
  }
}

async function checkEmbeddedFont(log: Log) {
  try {
    const book = await makePDF(await fixture('embedded-font.pdf', 'application/pdf'));
    const source = await book.sections[0]!.load();
    const frame = document.createElement('iframe');
    Object.assign(frame.style, {
      position: 'absolute',
      left: '580px',
      top: '60px',
      border: '0',
      background: '#fff',
      width: `${book.pageSize.width * SCALE}px`,
      height: `${book.pageSize.height * SCALE}px`,
    });
    document.body.append(frame);
    const doc = await showInFrame(frame, { markup: source.srcdoc, type: 'text/html' });
    if (!doc) throw new Error('The page document is out of reach');
    await source.onZoom({ doc, scale: SCALE });
    const canvas = doc.getElementById('canvas') as HTMLCanvasElement;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    await log('engine_check.pdf_font', { canvas: [canvas.width, canvas.height], dark: darkShare(canvas) });
  } catch (error) {
    await log('engine_check.pdf_font', { error: String(error) });
  }
}

export async function checkPages(log: Log): Promise<void> {
  await checkComic(log);
  await checkDeepOutline(log);
  await checkEmbeddedFont(log);
}
