// Font obfuscation undone: the container format's algorithm and the older
// mangling, both a XOR over the file's head with a key from the identifier.
export const IDPF_ALGORITHM = 'http://www.idpf.org/2008/embedding';
export const ADOBE_ALGORITHM = 'http://ns.adobe.com/pdf/enc#RC';

export function xorHead(data: Uint8Array, key: Uint8Array, length: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(data);
  if (!key.length) return out;
  const n = Math.min(length, out.length);
  for (let i = 0; i < n; i++) out[i] = out[i]! ^ key[i % key.length]!;
  return out;
}

export async function idpfKey(uniqueIdentifier: string, sha1?: (data: Uint8Array) => Promise<Uint8Array>): Promise<Uint8Array> {
  const source = new TextEncoder().encode(uniqueIdentifier.replace(/[ \t\r\n]/g, ''));
  if (sha1) return sha1(source);
  return new Uint8Array(await crypto.subtle.digest('SHA-1', source));
}

/** The 16 bytes of the first UUID that ends an identifier, or null. */
export function adobeKey(identifiers: string[]): Uint8Array | null {
  for (const id of identifiers) {
    const m = /([0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12})\s*$/i.exec(id);
    if (!m) continue;
    const hex = m[1]!.replace(/-/g, '');
    return Uint8Array.from({ length: 16 }, (_, i) => parseInt(hex.slice(i * 2, i * 2 + 2), 16));
  }
  return null;
}

export const IDPF_LENGTH = 1040;
export const ADOBE_LENGTH = 1024;
