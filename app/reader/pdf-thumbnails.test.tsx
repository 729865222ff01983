// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18nReady } from '@/core/i18n';
import { setLogSink, type LogEntry } from '@/core/logging';
import { clearPdfPassword, getPdfPassword, PDF_PASSWORD_CANCELLED } from '@/reader-engine/model/index.ts';
import { askPassword, library } from '@/reader-engine/pdf-thumbnails/testing.tsx';
import { ReaderPdfThumbnails } from './pdf-thumbnails.tsx';

vi.mock('react-pdf', async () => (await import('@/reader-engine/pdf-thumbnails/testing.tsx')).reactPdf);

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReturnType<typeof createRoot>;
let entries: LogEntry[];

const render = () =>
  act(async () =>
    root.render(<ReaderPdfThumbnails file={new Blob(['%PDF-'])} bookKey="book-1" panelWidth={25} active currentSection={0} onGoTo={() => {}} />),
  );
const dialog = () => document.querySelector('.ant-modal');
const field = () => document.querySelector<HTMLInputElement>('.ant-modal input')!;
const button = (name: string) => [...document.querySelectorAll<HTMLButtonElement>('.ant-modal button')].find((b) => b.textContent === name)!;
const type = (text: string) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    setter.call(field(), text);
    field().dispatchEvent(new Event('input', { bubbles: true }));
  });
const ask = async (reason: number) => {
  let answers: unknown[] = [];
  await act(async () => void (answers = askPassword(reason)));
  return answers;
};

// jsdom has no pseudo-element styles, which the dialog's scroll lock asks for.
const computedStyle = window.getComputedStyle.bind(window);
vi.spyOn(window, 'getComputedStyle').mockImplementation((element) => computedStyle(element));

beforeEach(async () => {
  await i18nReady;
  library.reset();
  entries = [];
  setLogSink((entry) => entries.push(entry));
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

describe('the reader thumbnails', () => {
  it('log a click on a page and a document that fails to load', async () => {
    await render();
    await act(async () => container.querySelector<HTMLElement>('[data-page="3"]')!.click());
    expect(entries.filter((e) => e.event === 'click_reader_contents').map((e) => e.metadata)).toEqual([{ format: 'thumbnails' }]);

    await act(async () => root.unmount());
    root = createRoot(container);
    library.reset();
    library.loadError = Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' });
    await render();
    const failed = entries.find((e) => e.event === 'reader.pdf_thumbnails.load_failed');
    expect(failed).toMatchObject({ level: 'warn', metadata: { name: 'InvalidPDFException', message: 'Invalid PDF structure.' } });
  });
});

describe('the password dialog', () => {
  it('shows its texts, the error line only after a refusal, and confirms with Enter', async () => {
    await render();
    const answers = await ask(1);
    expect(dialog()!.textContent).toContain('This PDF is password protected');
    expect(dialog()!.textContent).not.toContain('Incorrect password');
    expect(field().placeholder).toBe('Enter the PDF password');
    expect(button('Confirm').disabled).toBe(true);
    await type('typed-secret');
    expect(button('Confirm').disabled).toBe(false);
    await act(async () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', keyCode: 13, bubbles: true })));
    expect(answers).toEqual(['typed-secret']);
    expect(getPdfPassword('book-1')).toBe('typed-secret');
    expect(JSON.stringify(entries)).not.toContain('typed-secret');

    await ask(2);
    expect(dialog()!.textContent).toContain('Incorrect password. Try again.');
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
});
