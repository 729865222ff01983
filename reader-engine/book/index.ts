export type { Book, BookMetadata, Section, TocItem, ResolvedTarget, ZipLoader } from './types.ts';
export { PDF_PASSWORD_CANCELLED, pdfPasswordCache, setPdfPassword, getPdfPassword, clearPdfPassword, isPdfPasswordError } from './pdf-password.ts';
