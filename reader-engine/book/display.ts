// How a book's title, authors, direction, page and size are shown.
import { applyBrandName, resolvedLanguage } from '../../core/i18n/index.ts';

export type LocalizedValue = string | Record<string, string> | null | undefined;

const UI_LANGUAGE = resolvedLanguage();

export function localizedText(value: LocalizedValue | unknown): string {
  if (value == null) return '';
  if (typeof value === 'string') return value;
  if (typeof value !== 'object') return String(value);
  const map = value as Record<string, unknown>;
  const chosen = map[UI_LANGUAGE] ?? map[UI_LANGUAGE.split('-')[0]!] ?? Object.values(map)[0];
  return typeof chosen === 'string' ? chosen : '';
}

const FILE_SUFFIX = /\.(pdf|epub|mobi|txt|docx|doc|md)$/i;

export function displayTitleOf(title: LocalizedValue | unknown): string {
  const text = typeof title === 'string' ? title.replace(FILE_SUFFIX, '') : localizedText(title);
  return applyBrandName(text);
}

type Author = string | { name?: LocalizedValue | unknown };

const authorName = (author: Author | unknown) =>
  typeof author === 'string' ? author : localizedText((author as { name?: unknown } | null)?.name);

function primarySubtag(language: unknown): string {
  const tag = Array.isArray(language) ? language[0] : language;
  if (typeof tag !== 'string') return 'en';
  try {
    return new Intl.Locale(tag).language || 'en';
  } catch {
    return 'en';
  }
}

export function formatAuthors(author: Author | Author[] | unknown, language?: unknown): string {
  if (!Array.isArray(author)) return authorName(author);
  const primary = primarySubtag(language);
  // Chinese names are listed with commas only, as Chinese book lists do.
  const format =
    primary === 'zh'
      ? new Intl.ListFormat('en', { style: 'narrow', type: 'unit' })
      : new Intl.ListFormat(primary, { style: 'long', type: 'conjunction' });
  return format.format(author.map(authorName));
}

export interface DocumentDirection {
  vertical: boolean;
  rtl: boolean;
}

export function getDocumentDirection(doc: Document): DocumentDirection {
  const body = doc.body;
  const style = body ? doc.defaultView?.getComputedStyle(body) : undefined;
  const writingMode = style?.writingMode ?? '';
  return {
    vertical: writingMode === 'vertical-rl' || writingMode === 'vertical-lr',
    rtl: body?.dir === 'rtl' || style?.direction === 'rtl' || doc.documentElement?.dir === 'rtl',
  };
}

export function directionOfWritingMode(mode: string | null | undefined): 'ltr' | 'rtl' | 'auto' {
  if (mode === 'horizontal-tb') return 'ltr';
  if (mode === 'horizontal-rl' || mode === 'vertical-rl') return 'rtl';
  return 'auto';
}

interface PageCounter {
  current?: number;
}

export function currentPageNumber(
  book: { format?: string },
  progress: { section?: PageCounter | null; pageinfo?: PageCounter | null } | null | undefined,
): number {
  const part = book.format === 'PDF' ? progress?.section : progress?.pageinfo;
  return typeof part?.current === 'number' ? part.current + 1 : 0;
}

const KIB = 1024;

export function formatFileSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || Number.isNaN(bytes)) return '-';
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < KIB ** 2) return `${Math.floor(bytes / KIB)} KB`;
  if (bytes < KIB ** 3) return `${(bytes / KIB ** 2).toFixed(1)} MB`;
  if (bytes < KIB ** 4) return `${(bytes / KIB ** 3).toFixed(2)} GB`;
  return `${(bytes / KIB ** 4).toFixed(2)} TB`;
}

export function normalizeId(value: unknown): string | undefined {
  return value == null || value === '' ? undefined : String(value);
}

/** Two ids that are both present and equal. */
export function sameId(a: unknown, b: unknown): boolean {
  const left = normalizeId(a);
  return left !== undefined && left === normalizeId(b);
}
