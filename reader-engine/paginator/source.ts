import type { Section } from '../book/types.ts';
import { markupType } from './frame-trust.ts';

export interface SectionSource {
  markup: string;
  type: DOMParserSupportedType;
}

// Only the book's own blobs (or this origin) are read: nothing of a book
// may reach the network.
function isLocal(url: string): boolean {
  try {
    const parsed = new URL(url, location.href);
    return parsed.protocol === 'blob:' || parsed.origin === location.origin;
  } catch {
    return false;
  }
}

/** The section's markup: its own text, else the text behind its URL. */
export async function loadSource(section: Section): Promise<SectionSource> {
  if (section.loadContent) {
    const markup = await section.loadContent();
    if (typeof markup !== 'string') throw new Error(`${String(markup)} is not string`);
    return { markup, type: markupType(markup) };
  }
  const url = await section.load();
  if (typeof url !== 'string') throw new Error(`${String(url)} is not string`);
  if (!isLocal(url)) throw new Error(`Refused to load ${url}`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  const markup = await response.text();
  return { markup, type: markupType(markup, response.headers.get('content-type') ?? undefined) };
}
