// Record 0 of a MOBI book (or of the KF8 half of a combined file): the
// PalmDOC, MOBI and KF8 headers and the EXTH metadata block.
import { latin1, readText, readUint } from './pdb.ts';
import { localeTag } from './locale.ts';

export const NONE = 0xffffffff;

export interface MobiHeader {
  compression: number;
  textLength: number;
  numTextRecords: number;
  recordSize: number;
  encryption: number;
  length: number;
  type: number;
  encoding: number;
  uid: number;
  version: number;
  localeRegion: number;
  localeLanguage: number;
  resourceStart: number;
  huffcdic: number;
  numHuffcdic: number;
  exthFlag: number;
  trailingFlags: number;
  indx: number;
  fdst: number;
  numFdst: number;
  frag: number;
  skel: number;
  guide: number;
  title: string;
}

export interface Exth {
  creator?: string[];
  publisher?: string;
  description?: string;
  isbn?: string;
  subject?: string[];
  date?: string;
  contributor?: string[];
  rights?: string;
  subjectCode?: string[];
  source?: string[];
  asin?: string;
  boundary?: number;
  fixedLayout?: string;
  numResources?: number;
  originalResolution?: string;
  zeroGutter?: string;
  zeroMargin?: string;
  coverURI?: string;
  regionMagnification?: string;
  coverOffset?: number;
  thumbnailOffset?: number;
  title?: string;
  language?: string[];
  pageProgressionDirection?: string;
}

type ExthKind = 'text' | 'list' | 'number';
const EXTH_TYPES: Record<number, [keyof Exth, ExthKind]> = {
  100: ['creator', 'list'],
  101: ['publisher', 'text'],
  103: ['description', 'text'],
  104: ['isbn', 'text'],
  105: ['subject', 'list'],
  106: ['date', 'text'],
  108: ['contributor', 'list'],
  109: ['rights', 'text'],
  110: ['subjectCode', 'list'],
  112: ['source', 'list'],
  113: ['asin', 'text'],
  121: ['boundary', 'number'],
  122: ['fixedLayout', 'text'],
  125: ['numResources', 'number'],
  126: ['originalResolution', 'text'],
  127: ['zeroGutter', 'text'],
  128: ['zeroMargin', 'text'],
  129: ['coverURI', 'text'],
  132: ['regionMagnification', 'text'],
  201: ['coverOffset', 'number'],
  202: ['thumbnailOffset', 'number'],
  503: ['title', 'text'],
  524: ['language', 'list'],
  527: ['pageProgressionDirection', 'text'],
};

export interface Decoder {
  decode(bytes: Uint8Array): string;
}

// 0x80 … 0x9f of windows-1252; some platforms decode the label as Latin-1.
const CP1252_HIGH =
  '\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f' +
  '\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178';

const windows1252: Decoder = {
  decode: (bytes) => latin1.decode(bytes).replace(/[\u0080-\u009f]/g, (c) => CP1252_HIGH[c.charCodeAt(0) - 0x80]!),
};

export function textDecoder(encoding: number): Decoder {
  return encoding === 65001 ? new TextDecoder('utf-8') : windows1252;
}

export function readMobiHeader(record: Uint8Array): MobiHeader {
  if (record.length < 24 || readText(record, 16, 4) !== 'MOBI') throw new Error('Missing MOBI header');
  const length = readUint(record, 20, 4);
  const end = Math.min(record.length, 16 + length);
  // Fields past the header's declared length belong to older, shorter headers.
  const field = (offset: number, size: 1 | 2 | 4, absent: number) =>
    offset + size <= end ? readUint(record, offset, size) : absent;
  const encoding = field(28, 4, 1252);
  const titleOffset = field(84, 4, 0);
  const titleLength = field(88, 4, 0);
  const titleEnd = Math.min(record.length, titleOffset + titleLength);
  return {
    compression: readUint(record, 0, 2),
    textLength: readUint(record, 4, 4),
    numTextRecords: readUint(record, 8, 2),
    recordSize: readUint(record, 10, 2),
    encryption: readUint(record, 12, 2),
    length,
    type: field(24, 4, 0),
    encoding,
    uid: field(32, 4, 0),
    version: field(36, 4, 0),
    localeRegion: field(94, 1, 0),
    localeLanguage: field(95, 1, 0),
    resourceStart: field(108, 4, NONE),
    huffcdic: field(112, 4, NONE),
    numHuffcdic: field(116, 4, 0),
    exthFlag: field(128, 4, 0),
    trailingFlags: field(240, 4, 0),
    indx: field(244, 4, NONE),
    fdst: field(192, 4, NONE),
    numFdst: field(196, 4, 0),
    frag: field(248, 4, NONE),
    skel: field(252, 4, NONE),
    guide: field(260, 4, NONE),
    title: titleOffset < titleEnd ? textDecoder(encoding).decode(record.subarray(titleOffset, titleEnd)) : '',
  };
}

export function readExth(record: Uint8Array, header: MobiHeader): Exth {
  const exth: Exth = {};
  if (!(header.exthFlag & 0x40)) return exth;
  const start = 16 + header.length;
  if (start + 12 > record.length || readText(record, start, 4) !== 'EXTH') throw new Error('Invalid EXTH header');
  const count = readUint(record, start + 8, 4);
  const decoder = textDecoder(header.encoding);
  const target = exth as Record<string, unknown>;
  for (let i = 0, at = start + 12; i < count; i++) {
    if (at + 8 > record.length) throw new Error('Invalid EXTH header');
    const type = readUint(record, at, 4);
    const length = readUint(record, at + 4, 4);
    if (length < 8 || at + length > record.length) throw new Error('Invalid EXTH header');
    const data = record.subarray(at + 8, at + length);
    at += length;
    const known = EXTH_TYPES[type];
    if (!known) continue;
    const [name, kind] = known;
    if (kind === 'number') {
      if (data.length >= 1 && data.length <= 4) target[name] = readUint(data, 0, data.length as 1 | 2 | 4);
      else if (data.length > 4) target[name] = readUint(data, data.length - 4, 4);
    } else {
      const text = decoder.decode(data);
      if (kind === 'list') ((target[name] ??= []) as string[]).push(text);
      else target[name] = text;
    }
  }
  return exth;
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

export function unescapeHTML(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name.toLowerCase()] ?? whole;
  });
}

export interface MobiMetadata {
  identifier: string;
  title: string;
  author: string[];
  publisher: string;
  language: string | string[];
  published: string;
  description: string;
  subject: string[];
  rights: string;
  contributor: string[];
  [key: string]: unknown;
}

export function makeMetadata(header: MobiHeader, exth: Exth): MobiMetadata {
  const language = exth.language?.length ? exth.language : (localeTag(header.localeLanguage, header.localeRegion) ?? '');
  return {
    identifier: String(header.uid),
    title: unescapeHTML(exth.title || header.title),
    author: (exth.creator ?? []).map(unescapeHTML),
    publisher: unescapeHTML(exth.publisher ?? ''),
    language,
    published: exth.date ?? '',
    description: unescapeHTML(exth.description ?? ''),
    subject: (exth.subject ?? []).map(unescapeHTML),
    rights: unescapeHTML(exth.rights ?? ''),
    contributor: (exth.contributor ?? []).map(unescapeHTML),
  };
}
