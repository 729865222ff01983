// @vitest-environment jsdom
import { act, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nReady } from '@/core/i18n';
import { setLogSink, type LogEntry } from '@/core/logging';
import { clearPdfPassword, PDF_PASSWORD_CANCELLED, setPdfPassword } from '../book/index.ts';
import { PdfThumbnails, type PdfThumbnailsProps } from './index.ts';

// The library stands in as a document that reports its page count and
// hands its password callback to the test.
const library = vi.hoisted(() => ({
  pages: 12,
  mounts: 0,
  options: null as unknown,
  onPassword: null as null | ((answer: (password: unknown) => void, reason: number) => void),
  workerSrc: { value: '' },
}));

vi.mock('react-pdf', () => ({
  pdfjs: {
    GlobalWorkerOptions: {
      set workerSrc(value: string) {
        library.workerSrc.value = value;
      },
    },
  },
  Document({ children, options, onPassword, onLoadSuccess }: {
    children: ReactNode;
    options: unknown;
    onPassword: typeof library.onPassword;
    onLoadSuccess(doc: { numPages: number }): void;
  }) {
    useEffect(() => {
      library.mounts++;
      library.options = options;
      library.onPassword = onPassword;
      onLoadSuccess({ numPages: library.pages });
    }, []);
    return <div>{children}</div>;
  },
  Page: ({ pageNumber }: { pageNumber: number }) => <canvas data-thumbnail={pageNumber} />,
}));

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
let entries: LogEntry[];
const goTo = vi.fn();

function props(overrides: Partial<PdfThumbnailsProps> = {}): PdfThumbnailsProps {
  return { file: new Blob(['%PDF-']), bookKey: 'book-1', panelWidth: 25, active: true, currentSection: 0, onGoTo: goTo, ...overrides };
}
const render = (overrides?: Partial<PdfThumbnailsProps>) => act(async () => root.render(<PdfThumbnails {...props(overrides)} />));
const cell = (page: number) => container.querySelector<HTMLElement>(`[data-page="${page}"]`);
const dialog = () => document.querySelector('.ant-modal');

// jsdom has no pseudo-element styles, which the dialog's scroll lock asks for.
const computedStyle = window.getComputedStyle.bind(window);
vi.spyOn(window, 'getComputedStyle').mockImplementation((element) => computedStyle(element));

beforeEach(async () => {
  await i18nReady;
  Object.assign(library, { pages: 12, mounts: 0, options: null, onPassword: null });
  entries = [];
  setLogSink((entry) => entries.push(entry));
  goTo.mockReset();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  setLogSink(undefined);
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
    expect(library.workerSrc.value).toBe('/vendor/pdfjs/pdf.worker.min.mjs');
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

  it('a click sends the view to the page, marks it and logs the action; progress moves the mark otherwise', async () => {
    await render({ currentSection: 0 });
    expect(cell(1)!.getAttribute('aria-current')).toBe('page');
    await act(async () => cell(3)!.click());
    expect(goTo).toHaveBeenCalledWith(2);
    expect(cell(3)!.getAttribute('aria-current')).toBe('page');
    expect(entries.filter((e) => e.event === 'click_reader_contents').map((e) => e.metadata)).toEqual([{ format: 'thumbnails' }]);

    // The view answers the click with a neighbouring page of its spread: the mark stays.
    await render({ currentSection: 1 });
    expect(cell(3)!.getAttribute('aria-current')).toBe('page');
    await render({ currentSection: 5 });
    expect(cell(6)!.getAttribute('aria-current')).toBe('page');
  });
});

describe('the password', { timeout: 30_000 }, () => {
  const ask = async (reason: number) => {
    const answers: unknown[] = [];
    await act(async () => library.onPassword!((answer) => answers.push(answer), reason));
    return answers;
  };
  const field = () => document.querySelector<HTMLInputElement>('.ant-modal input')!;
  const button = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('.ant-modal button')].find((b) => b.textContent === name)!;
  const type = (text: string) =>
    act(async () => {
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setter.call(field(), text);
      field().dispatchEvent(new Event('input', { bubbles: true }));
    });

  it('answers the stored password without asking, unless it was just refused', async () => {
    setPdfPassword('book-1', 'stored-secret');
    await render();
    expect(await ask(1)).toEqual(['stored-secret']);
    expect(dialog()).toBeNull();

    expect(await ask(2)).toEqual([]);
    expect(dialog()!.textContent).toContain('This PDF is password protected');
    expect(dialog()!.textContent).toContain('Incorrect password. Try again.');
  });

  it('confirms a typed password, stores it for the book and never logs it', async () => {
    await render();
    const answers = await ask(1);
    expect(dialog()!.textContent).not.toContain('Incorrect password');
    expect(field().placeholder).toBe('Enter the PDF password');
    expect(button('Confirm').disabled).toBe(true);
    await type('typed-secret');
    expect(button('Confirm').disabled).toBe(false);
    await act(async () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true })));
    expect(answers).toEqual(['typed-secret']);

    // The stored one is used the next time.
    expect(await ask(1)).toEqual(['typed-secret']);
    expect(JSON.stringify(entries)).not.toContain('typed-secret');
  });

  it('stays open on Escape and on the mask; Cancel gives no password', async () => {
    await render();
    const answers = await ask(1);
    await act(async () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', keyCode: 27, bubbles: true })));
    await act(async () => document.querySelector<HTMLElement>('.ant-modal-wrap')!.click());
    expect(answers).toEqual([]);
    expect(document.querySelector('.ant-modal-wrap')!.getAttribute('style') ?? '').not.toContain('display: none');

    await act(async () => button('Cancel').click());
    expect(answers).toEqual([new Error(PDF_PASSWORD_CANCELLED)]);
  });

  it('gives a pending request no password when the panel goes away', async () => {
    await render();
    const answers = await ask(1);
    await act(async () => root.render(<div />));
    expect(answers).toEqual([new Error(PDF_PASSWORD_CANCELLED)]);
  });
});
