// The passwords that opened PDF books, by book key, for this run only; and
// how callers recognise the adapter's password outcomes.

/** The message of the error raised when the password asker gives up. */
export const PDF_PASSWORD_CANCELLED = 'PDF_PASSWORD_CANCELLED';

export const pdfPasswordCache = new Map<string, string>();

export function setPdfPassword(key: string, password: string): void {
  if (key && password) pdfPasswordCache.set(key, password);
}

export function getPdfPassword(key: string): string | undefined {
  return pdfPasswordCache.get(key);
}

export function clearPdfPassword(key: string): void {
  pdfPasswordCache.delete(key);
}

/** The library's error for a missing or wrong password. */
export function isPdfPasswordError(error: unknown): boolean {
  return !!error && typeof error === 'object' && (error as { name?: unknown }).name === 'PasswordException';
}
