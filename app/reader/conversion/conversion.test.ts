import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { ShelfBook } from '@/core/db';
import { asksCompletion, pdfButton, txtButton, type PdfSituation, type TxtSituation } from './buttons.ts';
import { findConvertedEpub, restoredSource } from './derived.ts';
import { ConversionMonitor, PDF_POLL_MS, TXT_POLL_MS, type MonitorCallbacks } from './monitor.ts';
import { pdfStagePercent, TXT_MAX_BYTES, txtSizeAllowed, type ConversionStatus } from './progress.ts';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function monitor(kind: 'pdf' | 'txt', replies: ConversionStatus[]) {
  let stored = 0;
  const seen: number[] = [];
  const callbacks: MonitorCallbacks = {
    // The last reply repeats.
    fetchStatus: vi.fn(async () => (replies.length > 1 ? replies.shift()! : (replies[0] ?? { epubStatus: 0 }))),
    storedPercent: () => stored,
    onPercent: (p) => {
      stored = p;
      seen.push(p);
    },
    onStatus: vi.fn(),
    onConverted: vi.fn(),
    onFailed: vi.fn(),
  };
  const m = new ConversionMonitor(kind, callbacks);
  return { m, callbacks, seen, setStored: (p: number) => (stored = p) };
}

describe('PDF conversion progress', () => {
  test.each<[string, ConversionStatus, number, number]>([
    ['45 of 90 pages', { status: 'parsing_pdf', current: 45, total: 90 }, 0, 45],
    ['parsing caps at 90', { status: 'parsing_pdf', current: 200, total: 90 }, 0, 90],
    ['parsing without numbers', { status: 'parsing_pdf', current: '4', total: 0 }, 30, 0],
    ['waiting', { status: 'waiting_parse' }, 50, 0],
    ['generating starts at 91', { status: 'generating_epub' }, 40, 91],
    ['generating keeps a higher value', { status: 'generating_epub' }, 93, 93],
    ['another stage creeps', { status: 'uploading' }, 94, 95],
    ['another stage stops at 95', { status: 'uploading' }, 95, 95],
  ])('%s', (_name, status, stored, percent) => {
    expect(pdfStagePercent(status, stored).percent).toBe(percent);
  });

  test('polls every 3 s while converting; an older reply is ignored; completion stops polling', async () => {
    const { m, callbacks, seen } = monitor('pdf', [
      { epubStatus: 1, status: 'parsing_pdf', current: 45, total: 90, updatedAt: 20 },
      { epubStatus: 1, status: 'parsing_pdf', current: 9, total: 90, updatedAt: 10 },
      { epubStatus: 1, status: 'parsing_pdf', current: 81, total: 90, updatedAt: 30 },
      { epubStatus: 2, updatedAt: 40 },
    ]);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([45]);
    await vi.advanceTimersByTimeAsync(PDF_POLL_MS);
    expect(seen).toEqual([45]);
    await vi.advanceTimersByTimeAsync(PDF_POLL_MS * 2);
    expect(seen).toEqual([45, 81, 100]);
    expect(callbacks.onConverted).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(PDF_POLL_MS * 5);
    expect(callbacks.fetchStatus).toHaveBeenCalledTimes(4);
  });

  test('generating adds 1 % every 5 s up to 96', async () => {
    const { m, seen } = monitor('pdf', [{ epubStatus: 1, status: 'generating_epub' }]);
    m.start();
    await vi.advanceTimersByTimeAsync(40_000);
    m.stop();
    expect(Math.max(...seen)).toBe(96);
    expect(seen[0]).toBe(91);
  });

  test('a failure marks -1 once; a failed status request keeps polling', async () => {
    const { m, callbacks, seen } = monitor('pdf', [{ epubStatus: 3 }]);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    m.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toEqual([-1]);
    expect(callbacks.onFailed).toHaveBeenCalledTimes(1);

    const failing = monitor('pdf', []);
    (failing.callbacks.fetchStatus as ReturnType<typeof vi.fn>).mockRejectedValueOnce(new Error('offline'));
    failing.m.start();
    await vi.advanceTimersByTimeAsync(PDF_POLL_MS);
    expect(failing.callbacks.fetchStatus).toHaveBeenCalledTimes(2);
  });
});

describe('text re-typesetting', () => {
  test('52,428,800 bytes are accepted, one more is refused', () => {
    expect(txtSizeAllowed(TXT_MAX_BYTES)).toBe(true);
    expect(txtSizeAllowed(TXT_MAX_BYTES + 1)).toBe(false);
  });

  test('each poll adds one and never passes 95 until the service reports completion', async () => {
    const { m, seen, setStored } = monitor('txt', [{ epubStatus: 1 }, { epubStatus: 1 }, { epubStatus: 1 }, { epubStatus: 2 }]);
    setStored(93);
    m.start();
    await vi.advanceTimersByTimeAsync(TXT_POLL_MS * 3);
    expect(seen).toEqual([94, 95, 95, 100]);
  });

  test('"Later" stops the completion dialog from coming back', () => {
    expect(asksCompletion({}, {})).toBe(true);
    expect(asksCompletion({}, { transformDoneConfirmed: true })).toBe(false);
    expect(asksCompletion({ epubBookId: 'e' }, {})).toBe(false);
  });
});

describe('button rows', () => {
  const pdf: PdfSituation = { viewingDerived: false, encrypted: false, uploading: false, downloading: false, status: 0, tipDismissed: true, hasEpubBookId: false, guest: false, stageText: 'reader_pdf_parsing' };
  test.each<[string, Partial<PdfSituation>, string | null, string | null]>([
    ['derived EPUB', { viewingDerived: true }, 'reader_pdf_view_as_pdf', 'switchToPdf'],
    ['encrypted', { encrypted: true }, 'reader_pdf_encrypted_cant_convert', 'none'],
    ['uploading', { uploading: true }, 'reader_pdf_uploading', 'uploadProgress'],
    ['tip pending', { tipDismissed: false }, 'reader_pdf_convert_hint', 'dismissTip'],
    ['0 with an EPUB', { hasEpubBookId: true }, 'reader_pdf_view_as_text', 'switchToEpub'],
    ['0', {}, 'reader_pdf_convert_to_text', 'start'],
    ['converting', { status: 1 }, 'reader_pdf_parsing', 'progress'],
    ['converted', { status: 2 }, 'reader_pdf_view_as_text', 'switchToEpub'],
    ['downloading', { status: 2, downloading: true }, 'reader_pdf_downloading_epub', 'downloadProgress'],
    ['failed', { status: 3 }, 'reader_pdf_convert_to_text', 'start'],
    ['not convertible', { status: 4 }, 'reader_pdf_cant_convert', 'none'],
    ['a guest without status', { status: null, guest: true }, 'reader_pdf_convert_to_text', 'start'],
    ['no status', { status: null }, null, null],
  ])('PDF: %s', (_name, change, tooltip, action) => {
    const state = pdfButton({ ...pdf, ...change });
    expect(state?.tooltip ?? null).toBe(tooltip);
    expect(state?.action ?? null).toBe(action);
  });
  test('a converted PDF without its EPUB linked gets the badge', () => {
    expect(pdfButton({ ...pdf, status: 2 })?.badge).toBe(true);
    expect(pdfButton({ ...pdf, status: 2, hasEpubBookId: true })?.badge).toBe(false);
  });

  const txt: TxtSituation = { derivedOfText: false, status: 0, tipPending: false, hasEpubBookId: false, guest: false };
  test.each<[string, Partial<TxtSituation>, string | null, string | null]>([
    ['derived', { derivedOfText: true }, 'ai_layout_view_original', 'switchToOriginal'],
    ['tip pending', { tipPending: true }, 'ai_layout_try_hint', 'start'],
    ['0 with an EPUB', { hasEpubBookId: true }, 'ai_layout_view_optimized', 'switchToEpub'],
    ['0', {}, 'ai_layout_title', 'start'],
    ['converting', { status: 1 }, '', 'progress'],
    ['converted', { status: 2 }, 'ai_layout_view_optimized', 'switchToEpub'],
    ['failed', { status: 3 }, 'ai_layout_title', 'start'],
    ['not convertible', { status: 4 }, 'reader_pdf_cant_convert', 'none'],
    ['a guest without status', { status: null, guest: true }, 'ai_layout_title', 'start'],
  ])('text: %s', (_name, change, tooltip, action) => {
    const state = txtButton({ ...txt, ...change });
    expect(state?.tooltip ?? null).toBe(tooltip);
    expect(state?.action ?? null).toBe(action);
  });
});

describe('derived books', () => {
  const book = (b: Partial<ShelfBook>) => ({ format: 'EPUB', ...b }) as ShelfBook;
  test('a hidden converted EPUB is found by its sourceBookId first', () => {
    const source = book({ hash: 'hp', bookId: 'p1', format: 'PDF', epubBookId: 'other' });
    const hidden = book({ hash: 'he', bookId: 'p1', sourceBookId: 'p1', deletedAt: 5 });
    const library = [book({ hash: 'hx', bookId: 'other' }), hidden, source];
    expect(findConvertedEpub(library, source)?.hash).toBe('he');
    expect(findConvertedEpub([book({ hash: 'hx', bookId: 'other' }), source], source)?.hash).toBe('hx');
  });

  test('the original takes its own last-read state back, once', () => {
    const original = book({ hash: 'ht', bookId: 't1', format: 'TXT', lastReadBookHash: 'he', lastReadBookId: 't1' });
    const derived = book({ hash: 'he', bookId: 't1', sourceBookId: 't1' });
    const restored = restoredSource([original, derived], 'he');
    expect(restored).toMatchObject({ hash: 'ht', lastReadBookHash: undefined, lastReadBookId: 't1' });
    expect(restoredSource([restored!, derived], derived)).toBeNull();
  });
});
