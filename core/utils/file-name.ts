// File names that every file system of the readers' machines accepts.
const UNSAFE = /[<>:"/\\|?*\u0000-\u001f]/g;
const RESERVED = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])$/i;
const MAX_BYTES = 250;
const encoder = new TextEncoder();

export function sanitizeFileName(name: string, replacement = '_'): string {
  let out = name.replace(UNSAFE, replacement);
  if (RESERVED.test(out)) out += replacement;
  const chars = Array.from(out);
  while (chars.length > 0 && encoder.encode(chars.join('')).length > MAX_BYTES) chars.pop();
  return chars.join('').trim();
}
