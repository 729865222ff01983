import type { Section } from '../model/index.ts';
import { markupType } from './frame-trust.ts';

export interface SectionSource {
  markup: string;
  type: DOMParserSupportedType;
}

// Only the book's own blobs (or this origin) are read: nothing of a book
// may reach the network.
export function isLocal(url: string): boolean {
  try {
    const parsed = new URL(url, location.href);
    return parsed.protocol === 'blob:' || parsed.origin === location.origin;
  } catch {
    return false;
  }
}

/**
 * The section's markup: its own text when it has one, else the text behind
 * its URL. `loaded` is told once the section's load ran, so that its unload
 * is owed even when the rest fails.
 */
export async function loadSource(section: Section, loaded: () => void): Promise<SectionSource> {
  const url = await section.load();
  loaded();
  if (typeof url !== 'string') throw new Error(`${String(url)} is not string`);
  return markupOf(section, url);
}

/** The section's own text when it has one, else the text behind its URL. */
export async function markupOf(section: Pick<Section, 'loadContent'>, url: string): Promise<SectionSource> {
  if (!section.loadContent) return fetchLocalMarkup(url);
  const markup = await section.loadContent();
  if (typeof markup !== 'string') throw new Error(`${String(markup)} is not string`);
  return { markup, type: markupType(markup) };
}

export async function fetchLocalMarkup(url: string): Promise<SectionSource> {
  if (!isLocal(url)) throw new Error(`Refused to load ${url}`);
  const response = await fetch(url);
  if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
  const markup = await response.text();
  return { markup, type: markupType(markup, response.headers.get('content-type') ?? undefined) };
}
