// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearPdfPassword, getPdfPassword, PDF_PASSWORD_CANCELLED, setPdfPassword } from '../model/index.ts';
import { PdfThumbnails, type PasswordDialogProps, type PdfThumbnailsProps } from './index.ts';
import { askPassword, library } from './testing.tsx';

vi.mock('react-pdf', async () => (await import('./testing.tsx')).reactPdf);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
const goTo = vi.fn();
const onAction = vi.fn();
const onError = vi.fn();

// The dialog as the engine sees it: whatever the app hands in, given these props.
let dialog: PasswordDialogProps;
function StandInDialog(props: PasswordDialogProps) {
  dialog = props;
  return props.open ? <div data-dialog={props.incorrect ? 'incorrect' : 'open'} /> : null;
}

function props(overrides: Partial<PdfThumbnailsProps> = {}): PdfThumbnailsProps {
  return {
    file: new Blob(['%PDF-']),
    bookKey: 'book-1',
    panelWidth: 25,
    active: true,
    currentSection: 0,
    onGoTo: goTo,
    passwordDialog: StandInDialog,
    onAction,
    onError,
    ...overrides,
  };
}
const render = (overrides?: Partial<PdfThumbnailsProps>) => act(async () => root.render(<PdfThumbnails {...props(overrides)} />));
const cell = (page: number) => container.querySelector<HTMLElement>(`[data-page="${page}"]`);
const shownDialog = () => container.querySelector('[data-dialog]')?.getAttribute('data-dialog') ?? null;

beforeEach(() => {
  library.reset();
  for (const spy of [goTo, onAction, onError]) spy.mockReset();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  clearPdfPassword('book-1');
});

// pdf.js opens and renders in this thread: seconds on a busy machine.
describe('PdfThumbnails', { timeout: 30_000 }, () => {
  it('opens the document only once the panel was first active, safely and at the vendor paths', async () => {
    await render({ active: false });
    expect(library.mounts).toBe(0);
    await render({ active: true });
    await render({ active: false });
    await render({ active: true });
    expect(library.mounts).toBe(1);
    expect(library.workerSrc).toBe('/vendor/pdfjs/pdf.worker.min.mjs');
    expect(library.options).toMatchObject({
      isEvalSupported: false,
      enableXfa: false,
      cMapUrl: '/vendor/pdfjs/cmaps/',
      standardFontDataUrl: '/vendor/pdfjs/standard_fonts/',
    });
  });

  it('lays out the columns for the panel width in pixels of the window', async () => {
    window.innerWidth = 1600; // 25% is 400 px
    await render();
    const grid = container.querySelector<HTMLElement>('.pdf-thumbnails-grid')!;
    expect(grid.style.width).toBe('272px');
    expect(grid.parentElement!.style.paddingLeft).toBe('55px');
    expect(cell(4)!.style.left).toBe('142px');
    expect(cell(4)!.style.top).toBe('152px');
  });

  it('a click sends the view to the page, marks it and reports the action; progress moves the mark otherwise', async () => {
    await render({ currentSection: 0 });
    expect(cell(1)!.getAttribute('aria-current')).toBe('page');
    await act(async () => cell(3)!.click());
    expect(goTo).toHaveBeenCalledWith(2);
    expect(cell(3)!.getAttribute('aria-current')).toBe('page');
    expect(onAction.mock.calls).toEqual([['click_reader_contents', { format: 'thumbnails' }]]);

    // The view answers the click with a neighbouring page of its spread: the mark stays.
    await render({ currentSection: 1 });
    expect(cell(3)!.getAttribute('aria-current')).toBe('page');
    await render({ currentSection: 5 });
    expect(cell(6)!.getAttribute('aria-current')).toBe('page');
  });

  it('hands a failed load to its error handler', async () => {
    library.loadError = new Error('Invalid PDF structure.');
    await render();
    expect(onError.mock.calls).toEqual([[library.loadError]]);
    expect(cell(1)).toBeNull();
  });
});

describe('the password', { timeout: 30_000 }, () => {
  const ask = async (reason: number) => {
    let answers: unknown[] = [];
    await act(async () => void (answers = askPassword(reason)));
    return answers;
  };

  it('answers the stored password without asking, unless it was just refused', async () => {
    setPdfPassword('book-1', 'stored-secret');
    await render();
    expect(await ask(1)).toEqual(['stored-secret']);
    expect(shownDialog()).toBeNull();
    expect(await ask(2)).toEqual([]);
    expect(shownDialog()).toBe('incorrect');
  });

  it('stores and answers a confirmed password, and gives up on cancel', async () => {
    await render();
    const answers = await ask(1);
    expect(shownDialog()).toBe('open');
    await act(async () => dialog.onConfirm('typed-secret'));
    expect(answers).toEqual(['typed-secret']);
    expect(getPdfPassword('book-1')).toBe('typed-secret');
    expect(shownDialog()).toBeNull();

    const again = await ask(2);
    await act(async () => dialog.onCancel());
    expect(again).toEqual([new Error(PDF_PASSWORD_CANCELLED)]);
    expect(shownDialog()).toBeNull();
  });

  it('gives a pending request no password when the panel goes away', async () => {
    await render();
    const answers = await ask(1);
    await act(async () => root.render(<div />));
    expect(answers).toEqual([new Error(PDF_PASSWORD_CANCELLED)]);
  });
});
