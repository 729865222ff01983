// Which character set a text book was written in.
import jschardet from 'jschardet';

const SAMPLE = 1024;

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

export function detectEncoding(bytes: Uint8Array): string {
  if (strictUtf8(bytes) !== null) return 'utf-8';
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return 'utf-16le';
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return 'utf-16be';
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return 'utf-8';
  let sample = '';
  for (const byte of bytes.subarray(0, SAMPLE)) sample += String.fromCharCode(byte);
  const detected = (jschardet.detect(sample).encoding || 'utf-8').toLowerCase();
  return ALIASES[detected] ?? detected;
}

/** The whole text, trimmed; an unknown or unfitting encoding fails. */
export function decodeText(bytes: Uint8Array): string {
  // Most books are UTF-8: decoded once, not once to test and once to read.
  const text = strictUtf8(bytes) ?? new TextDecoder(detectEncoding(bytes), { fatal: true }).decode(bytes);
  return text.trim();
}
