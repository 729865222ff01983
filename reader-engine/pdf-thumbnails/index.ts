// The PDF page thumbnails of the reader's side panel.
export { PdfThumbnails, DOCUMENT_OPTIONS, WORKER_SRC, type PdfThumbnailsProps } from './PdfThumbnails.tsx';
export type { PasswordDialogProps } from '../model/index.ts';
export { gridColumns, drawnPages, type GridColumns, type PageRange } from './layout.ts';
// The password prompt the reader page shares with the thumbnails.
export { PasswordPrompt, CLOSED_PROMPT, INCORRECT_PASSWORD, type PasswordAnswer, type PasswordPromptState } from '../model/index.ts';
