// The book object the readers answer and the renderers, view and search read,
// and the PDF password outcome and cache they share.
export type { Book, BookMetadata, OutlineElement, Section, SectionOutline, TocItem, ResolvedTarget, ZipLoader } from './types.ts';
export {
  PDF_PASSWORD_CANCELLED,
  pdfPasswordCache,
  setPdfPassword,
  getPdfPassword,
  clearPdfPassword,
  isPdfPasswordError,
} from './pdf-password.ts';
export {
  PasswordPrompt,
  CLOSED_PROMPT,
  INCORRECT_PASSWORD,
  type PasswordAnswer,
  type PasswordPromptState,
  type PasswordDialogProps,
} from './pdf-password-prompt.ts';
