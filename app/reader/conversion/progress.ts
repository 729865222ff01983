// What the conversion status means for the button's percent and text.

/** Conversion states of the service: 0 none, 1 converting, 2 converted, 3 failed, 4 not convertible. */
export type EpubStatus = 0 | 1 | 2 | 3 | 4;

export interface ConversionStatus {
  epubStatus?: number;
  status?: string;
  current?: unknown;
  total?: unknown;
  updatedAt?: number;
  epubUrl?: string;
  coverUrl?: string;
}

export const PARSE_CEILING = 90;
export const GENERATING_FLOOR = 91;
export const GENERATING_CEILING = 96;
export const STAGE_CEILING = 95;
export const FAILED_PERCENT = -1;

export function parsingPercent(current: unknown, total: unknown): number {
  const c = Number(current);
  const t = Number(total);
  if (typeof current !== 'number' || typeof total !== 'number' || !Number.isFinite(c) || !Number.isFinite(t) || t === 0) return 0;
  return Math.min(PARSE_CEILING, (c / t) * PARSE_CEILING);
}

/** The percent and tooltip key of a converting PDF's stage. */
export function pdfStagePercent(status: ConversionStatus, stored: number): { percent: number; textKey: string; generating: boolean } {
  const base = Number.isFinite(stored) && stored >= 0 ? stored : 0;
  switch (status.status) {
    case 'waiting_parse':
      return { percent: 0, textKey: 'reader_pdf_waiting_parse', generating: false };
    case 'parsing_pdf':
      return { percent: parsingPercent(status.current, status.total), textKey: 'reader_pdf_parsing', generating: false };
    case 'generating_epub':
      return { percent: Math.max(base, GENERATING_FLOOR), textKey: 'reader_pdf_generating_epub', generating: true };
    default:
      return { percent: Math.min(base + 1, STAGE_CEILING), textKey: 'reader_pdf_converting', generating: false };
  }
}

/** Rounded and clamped to 0…100, -1 kept for a failure. */
export function clampPercent(percent: number): number {
  if (percent === FAILED_PERCENT) return FAILED_PERCENT;
  return Math.min(100, Math.max(0, Math.round(Number.isFinite(percent) ? percent : 0)));
}

export const TXT_MAX_BYTES = 52_428_800;
export const TXT_CEILING = 95;

export const txtSizeAllowed = (bytes: number) => bytes <= TXT_MAX_BYTES;

/** One poll of a converting text book: one more, never past 95. */
export function txtPollPercent(stored: unknown): number {
  const base = typeof stored === 'number' && Number.isFinite(stored) && stored >= 0 ? stored : 0;
  return Math.min(base + 1, TXT_CEILING);
}
