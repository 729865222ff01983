// How a book's title and authors are shown.
import { applyBrandName, resolvedLanguage } from '@/core/i18n/index.ts';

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
