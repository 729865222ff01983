// The reader's PDF thumbnail panel: the engine's grid with the app's password
// dialog and logging.
import { logger } from '@/core/logging';
import { PdfThumbnails, type PdfThumbnailsProps } from '@/reader-engine/pdf-thumbnails/index.ts';
import { PasswordDialog } from './PasswordDialog.tsx';

export type ReaderPdfThumbnailsProps = Omit<PdfThumbnailsProps, 'passwordDialog' | 'onAction' | 'onError'>;

export function ReaderPdfThumbnails(props: ReaderPdfThumbnailsProps) {
  return (
    <PdfThumbnails
      {...props}
      passwordDialog={PasswordDialog}
      onAction={(action, detail) => logger.info(action, detail)}
      onError={(error) => logger.warn('reader.pdf_thumbnails.load_failed', { name: error.name, message: error.message })}
    />
  );
}
