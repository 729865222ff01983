// Which character set a text book was written in, and its text.
import jschardet from 'jschardet';

const SAMPLE = 1024;
const UTF8_SAMPLE = 64 * 1024;
const REPLACEMENT = 0xfffd;

export const UNREADABLE_ENCODING = 'Unreadable text encoding';

/** Where the decoder says that it had to replace characters. */
export interface DecodeLog {
  warn(event: string, details: Record<string, unknown>): void;
}

// A book is damaged only a little when at most one character in a hundred had
// to be replaced, and any book may lose eight: a stray byte, a character cut
// at the end of the file, an odd byte after UTF-16 text. More than that is
// the wrong encoding or no text at all.
const MIN_TOLERATED = 8;
const TOLERATED_SHARE = 0.01;

export const toleratedReplacements = (characters: number) => Math.max(MIN_TOLERATED, Math.floor(characters * TOLERATED_SHARE));

// Legacy Chinese sets are read as their superset; short Chinese samples are
// often taken for Cyrillic by the detector.
const ALIASES: Record<string, string> = { gb2312: 'gbk', gb18030: 'gbk', 'iso-8859-5': 'gbk', utf8: 'utf-8' };

function strictUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

function replacementsIn(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === REPLACEMENT) count++;
  return count;
}

// UTF-8 with a little damage, told apart from a legacy set by the valid
// non-ASCII characters it still holds: a Latin-1 "é" before ASCII is never one.
function nearlyUtf8(bytes: Uint8Array): boolean {
  const text = new TextDecoder('utf-8').decode(bytes.subarray(0, UTF8_SAMPLE));
  let replaced = 0;
  let other = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code === REPLACEMENT) replaced++;
    else if (code >= 0x80) other++;
  }
  return replaced <= toleratedReplacements(text.length) && other > replaced;
}

export function detectEncoding(bytes: Uint8Array): string {
  if (strictUtf8(bytes) !== null) return 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'utf-16le';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'utf-16be';
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return 'utf-8';
  if (nearlyUtf8(bytes)) return 'utf-8';
  let sample = '';
  for (const byte of bytes.subarray(0, SAMPLE)) sample += String.fromCharCode(byte);
  const detected = (jschardet.detect(sample).encoding || 'utf-8').toLowerCase();
  return ALIASES[detected] ?? detected;
}

/**
 * The whole text, trimmed. A little damage is decoded as replacement
 * characters and logged; more, or an encoding the platform lacks, fails.
 */
export function decodeText(bytes: Uint8Array, log?: DecodeLog): string {
  // Most books are UTF-8: decoded once, not once to test and once to read.
  const valid = strictUtf8(bytes);
  if (valid !== null) return valid.trim();
  const encoding = detectEncoding(bytes);
  let decoder: TextDecoder;
  try {
    decoder = new TextDecoder(encoding);
  } catch {
    throw new Error(UNREADABLE_ENCODING);
  }
  const text = decoder.decode(bytes);
  const replaced = replacementsIn(text);
  if (replaced > toleratedReplacements(text.length)) throw new Error(UNREADABLE_ENCODING);
  if (replaced > 0) log?.warn('txt.decode.replaced', { encoding, replaced, characters: text.length });
  return text.trim();
}
