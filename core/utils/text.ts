export function isUrl(text: string, protocols: string[] = ['http', 'https']): boolean {
  try {
    return protocols.includes(new URL(text).protocol.replace(/:$/, ''));
  } catch {
    return false;
  }
}

export function truncateText(text: string): string {
  const chars = Array.from(text);
  return chars.length > 30 ? `${chars.slice(0, 30).join('')}...` : text;
}

export function sortByKey<T>(list: T[], key: keyof T): T[] {
  const text = (item: T) => String(item[key] ?? '').toUpperCase();
  return list.sort((a, b) => (text(a) < text(b) ? -1 : text(a) > text(b) ? 1 : 0));
}

export type BookFileFormat = 'epub' | 'pdf' | 'docx' | 'md';

export function fileFormatForType(type: string): BookFileFormat {
  return type === 'docx' || type === 'md' || type === 'pdf' ? type : 'epub';
}
