// The package metadata as the reader shows it: EPUB 3 refinements first,
// EPUB 2 attributes and legacy calibre metas where those are missing.
import { NS, attr, childrenNamed, elementChildren, normalize } from './xml.ts';

interface Refinement {
  value: string;
  scheme: string | null;
  lang: string | null;
}

interface Entry {
  el: Element;
  name: string;
  value: string;
  lang: string | null;
  refines: Map<string, Refinement[]>;
}

export interface PackageProperties {
  metadata: Record<string, unknown>;
  rendition: Record<string, string>;
  media: Record<string, unknown>;
  uniqueIdentifier: string;
  identifiers: string[];
}

const ROLES: Record<string, string> = {
  aut: 'author',
  art: 'artist',
  clr: 'colorist',
  edt: 'editor',
  ill: 'illustrator',
  nrt: 'narrator',
  trl: 'translator',
  pbl: 'publisher',
};

const ONIX: Record<string, string> = { '02': 'isbn', '15': 'isbn', '06': 'doi', '26': 'doi', '34': 'issn' };

const camel = (name: string) => name.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

/** Seconds of a clock value: h:m:s, m:s, or a number with h, min, s or ms. */
export function parseClock(value: string | null | undefined): number {
  if (!value) return 0;
  const text = value.trim();
  if (text.includes(':')) {
    const parts = text.split(':').map(Number);
    if (parts.some((n) => !Number.isFinite(n))) return 0;
    return parts.reduce((sum, n) => sum * 60 + n, 0);
  }
  const m = /^([\d.]+)\s*(h|min|ms|s)?$/.exec(text);
  if (!m) return 0;
  const n = Number(m[1]);
  const unit = m[2] ?? 's';
  return unit === 'h' ? n * 3600 : unit === 'min' ? n * 60 : unit === 'ms' ? n / 1000 : n;
}

function langOf(el: Element): string | null {
  for (let n: Element | null = el; n; n = n.parentElement) {
    const lang = n.getAttributeNS('http://www.w3.org/XML/1998/namespace', 'lang') ?? n.getAttribute('xml:lang');
    if (lang) return lang;
  }
  return null;
}

/** Drops empty fields, unwraps one-element lists and name-only records. */
export function tidy(value: unknown): unknown {
  if (Array.isArray(value)) {
    const list = value.map(tidy).filter((v) => !isEmpty(v));
    return list.length === 1 ? list[0] : list;
  }
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) {
      const t = tidy(v);
      if (!isEmpty(t)) out[k] = t;
    }
    const keys = Object.keys(out);
    return keys.length === 1 && keys[0] === 'name' ? out.name : out;
  }
  return value;
}

const isEmpty = (v: unknown) =>
  v == null || v === '' || (Array.isArray(v) && !v.length) || (typeof v === 'object' && !Array.isArray(v) && !Object.keys(v as object).length);

function toURN(value: string, scheme: string | null | undefined): string {
  if (/^urn:/i.test(value)) return value;
  if (/^doi:/i.test(value)) return `urn:${value}`;
  const s = scheme?.toLowerCase();
  if (s === 'doi' || s === 'isbn' || s === 'uuid' || s === 'issn') return `urn:${s}:${value}`;
  return value;
}

export function readMetadata(opf: Document): PackageProperties {
  const pkg = opf.documentElement;
  const meta = childrenNamed(pkg, 'metadata')[0];
  const all = elementChildren(meta);
  // EPUB 2 nests dc elements in dc-metadata
  // appended one by one, as a spread of a huge group would overflow the stack
  for (const group of all.filter((e) => e.localName === 'dc-metadata' || e.localName === 'x-metadata')) {
    for (const child of elementChildren(group)) all.push(child);
  }

  const byId = new Map<string, Entry>();
  const dc = new Map<string, Entry[]>();
  const properties = new Map<string, Refinement[]>();
  const legacy = new Map<string, string>();
  // metas refining metas (a collection's type and position), by the refined meta's id
  const metaIds = new Map<string, Refinement>();
  const collectionRefines = new Map<string, Map<string, Refinement[]>>();

  for (const el of all) {
    if (el.namespaceURI === NS.DC || el.prefix === 'dc') {
      const entry: Entry = { el, name: el.localName, value: normalize(el.textContent), lang: langOf(el), refines: new Map() };
      if (!dc.has(entry.name)) dc.set(entry.name, []);
      dc.get(entry.name)!.push(entry);
      if (el.id) byId.set(el.id, entry);
    }
  }
  for (const el of all) {
    if (el.localName !== 'meta') continue;
    const property = el.getAttribute('property');
    if (!property) {
      const name = el.getAttribute('name');
      if (name) legacy.set(name, el.getAttribute('content') ?? '');
      continue;
    }
    const refinement: Refinement = { value: normalize(el.textContent), scheme: el.getAttribute('scheme'), lang: langOf(el) };
    const refines = el.getAttribute('refines');
    const target = refines ? byId.get(refines.replace(/^#/, '')) : undefined;
    const list = target ? target.refines : refines ? null : properties;
    if (!list) {
      // a meta may refine another meta (belongs-to-collection): keep it under its id
      if (refines) {
        const id = refines.replace(/^#/, '');
        const host = collectionRefines.get(id) ?? new Map<string, Refinement[]>();
        collectionRefines.set(id, host);
        if (!host.has(property)) host.set(property, []);
        host.get(property)!.push(refinement);
      }
      continue;
    }
    if (!list.has(property)) list.set(property, []);
    list.get(property)!.push(refinement);
    if (!refines && el.id) metaIds.set(el.id, refinement);
  }

  const packageLanguage = dc.get('language')?.[0]?.value ?? null;
  const refined = (e: Entry, name: string) => e.refines.get(name)?.[0]?.value ?? null;

  // A text in another language or with alternate scripts becomes a language map.
  const text = (e: Entry | undefined): unknown => {
    if (!e) return undefined;
    const alternates = (e.refines.get('alternate-script') ?? []).filter((r) => r.lang);
    if (!alternates.length && (!e.lang || !packageLanguage || e.lang === packageLanguage)) return e.value;
    const map: Record<string, string> = { [e.lang ?? packageLanguage ?? 'und']: e.value };
    for (const r of alternates) map[r.lang!] = r.value;
    return map;
  };

  const identifiers = dc.get('identifier') ?? [];
  const uniqueId = pkg.getAttribute('unique-identifier');
  const main = identifiers.find((e) => uniqueId && e.el.id === uniqueId) ?? identifiers[0];
  const identifierURN = (e: Entry) => {
    const type = e.refines.get('identifier-type')?.[0];
    const scheme =
      type?.scheme?.toLowerCase() === 'onix:codelist5' ? ONIX[type.value] : (type?.value ?? attr(e.el, 'scheme'));
    return toURN(e.value, scheme);
  };

  const titles = dc.get('title') ?? [];
  const titleType = (e: Entry) => refined(e, 'title-type') ?? attr(e.el, 'title-type');
  const mainTitle = titles.find((e) => titleType(e) === 'main') ?? titles[0];
  const subtitle = titles.find((e) => titleType(e) === 'subtitle');

  const dates = dc.get('date') ?? [];
  const dateEvent = (e: Entry) => attr(e.el, 'event') ?? refined(e, 'event');
  const published = dates.find((e) => dateEvent(e) === 'publication') ?? dates[0];

  const people: Record<string, unknown[]> = {};
  const addPerson = (role: string, record: unknown) => (people[role] ??= []).push(record);
  for (const kind of ['creator', 'contributor']) {
    for (const e of dc.get(kind) ?? []) {
      const roleRefs = e.refines.get('role') ?? [];
      const roles = roleRefs.length
        ? roleRefs.map((r) => ({ code: r.value, scheme: r.scheme }))
        : attr(e.el, 'role')
          ? [{ code: attr(e.el, 'role')!, scheme: null }]
          : [];
      const record = {
        name: text(e),
        sortAs: refined(e, 'file-as') ?? attr(e.el, 'file-as'),
        role: roles.map((r) => r.code),
        scheme: roles.find((r) => r.scheme)?.scheme,
      };
      const known = roles.map((r) => ROLES[r.code.toLowerCase()]).filter((r): r is string => !!r);
      if (known.length) for (const role of new Set(known)) addPerson(role, record);
      else addPerson(kind === 'creator' ? 'author' : 'contributor', record);
    }
  }

  const collections: unknown[] = [];
  const series: unknown[] = [];
  for (const r of properties.get('belongs-to-collection') ?? []) {
    const id = [...metaIds].find(([, v]) => v === r)?.[0];
    const refs = id ? collectionRefines.get(id) : undefined;
    const record = { name: r.value, position: refs?.get('group-position')?.[0]?.value };
    (refs?.get('collection-type')?.[0]?.value === 'series' ? series : collections).push(record);
  }
  if (!series.length && legacy.get('calibre:series')) {
    series.push({ name: legacy.get('calibre:series'), position: legacy.get('calibre:series_index') });
  }

  const modified =
    properties.get('dcterms:modified')?.[0]?.value ?? dates.find((e) => dateEvent(e) === 'modification')?.value;

  const metadata = tidy({
    identifier: main && identifierURN(main),
    title: text(mainTitle),
    sortAs: (mainTitle && (refined(mainTitle, 'file-as') ?? attr(mainTitle.el, 'file-as'))) ?? legacy.get('calibre:title_sort'),
    subtitle: text(subtitle),
    language: (dc.get('language') ?? []).map((e) => e.value),
    description: text(dc.get('description')?.[0]),
    publisher: [...(dc.get('publisher') ?? []).map(text), ...(people.publisher ?? [])],
    published: published?.value,
    modified,
    subject: (dc.get('subject') ?? []).map(text),
    belongsTo: { collection: collections, series },
    altIdentifier: identifiers.filter((e) => e !== main).map(identifierURN),
    source: text(dc.get('source')?.[0]),
    rights: text(dc.get('rights')?.[0]),
    ...Object.fromEntries(Object.entries(people).filter(([role]) => role !== 'publisher')),
  }) as Record<string, unknown>;

  const rendition: Record<string, string> = {};
  const media: Record<string, unknown> = {};
  for (const [property, list] of properties) {
    const value = list[0]?.value ?? '';
    if (property.startsWith('rendition:')) rendition[camel(property.slice(10))] = value;
    else if (property.startsWith('media:')) {
      const key = camel(property.slice(6));
      media[key] = key === 'duration' ? parseClock(value) : value;
    }
  }

  return {
    metadata,
    rendition,
    media,
    uniqueIdentifier: main?.value ?? '',
    identifiers: identifiers.map((e) => e.value),
  };
}
