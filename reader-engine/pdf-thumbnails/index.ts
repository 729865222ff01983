// The PDF page thumbnails of the reader's side panel.
export { PdfThumbnails, DOCUMENT_OPTIONS, WORKER_SRC, type PdfThumbnailsProps } from './PdfThumbnails.tsx';
export type { PasswordDialogProps } from './password.ts';
export { gridColumns, drawnPages, type GridColumns, type PageRange } from './layout.ts';
