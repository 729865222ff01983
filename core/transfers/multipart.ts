// Multipart bodies built by hand, so the exact bytes can go through the
// sync transport (which sends raw bytes, not a FormData).

export type MultipartField = { name: string; value: string } | { name: string; fileName: string; type: string; data: Uint8Array };

// A header value must stay on its line and inside its quotes.
export function escapeFileName(name: string): string {
  return name.replace(/\r/g, '%0D').replace(/\n/g, '%0A').replace(/"/g, '%22');
}

export function newBoundary(): string {
  return `folivox-${crypto.randomUUID()}`;
}

export function multipartBody(boundary: string, fields: readonly MultipartField[]): Uint8Array {
  const encoder = new TextEncoder();
  const pieces: Uint8Array[] = [];
  for (const field of fields) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${field.name}"`;
    if ('data' in field) head += `; filename="${escapeFileName(field.fileName)}"\r\nContent-Type: ${field.type}`;
    pieces.push(encoder.encode(`${head}\r\n\r\n`));
    pieces.push('data' in field ? field.data : encoder.encode(field.value));
    pieces.push(encoder.encode('\r\n'));
  }
  pieces.push(encoder.encode(`--${boundary}--\r\n`));
  const body = new Uint8Array(pieces.reduce((sum, p) => sum + p.byteLength, 0));
  let offset = 0;
  for (const piece of pieces) {
    body.set(piece, offset);
    offset += piece.byteLength;
  }
  return body;
}

export function multipartType(boundary: string): string {
  return `multipart/form-data; boundary=${boundary}`;
}
