// The PDF page thumbnails of the reader's side panel.
export { PdfThumbnails, DOCUMENT_OPTIONS, WORKER_SRC, type PdfThumbnailsProps } from './PdfThumbnails.tsx';
export { gridColumns, drawnPages, type GridColumns, type PageRange } from './layout.ts';
