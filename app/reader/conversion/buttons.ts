// The header's conversion button: tooltip and action for each situation.

export type ButtonAction = 'switchToPdf' | 'switchToEpub' | 'start' | 'dismissTip' | 'none' | 'progress' | 'uploadProgress' | 'downloadProgress' | 'switchToOriginal';

export interface ButtonState {
  tooltip: string;
  action: ButtonAction;
  disabled?: boolean;
  badge?: boolean;
}

export interface PdfSituation {
  /** The open book is not a PDF and a source PDF exists (or it is a derived EPUB of a PDF). */
  viewingDerived: boolean;
  encrypted: boolean;
  uploading: boolean;
  downloading: boolean;
  status: number | null;
  tipDismissed: boolean;
  hasEpubBookId: boolean;
  guest: boolean;
  stageText: string;
}

export function pdfButton(s: PdfSituation): ButtonState | null {
  if (s.viewingDerived) return { tooltip: 'reader_pdf_view_as_pdf', action: 'switchToPdf' };
  if (s.encrypted) return { tooltip: 'reader_pdf_encrypted_cant_convert', action: 'none', disabled: true };
  if (s.uploading) return { tooltip: 'reader_pdf_uploading', action: 'uploadProgress' };
  switch (s.status) {
    case 0:
      if (!s.tipDismissed) return { tooltip: 'reader_pdf_convert_hint', action: 'dismissTip' };
      if (s.hasEpubBookId) return { tooltip: 'reader_pdf_view_as_text', action: 'switchToEpub' };
      return { tooltip: 'reader_pdf_convert_to_text', action: 'start' };
    case 1:
      return { tooltip: s.stageText, action: 'progress' };
    case 2:
      if (s.downloading) return { tooltip: 'reader_pdf_downloading_epub', action: 'downloadProgress' };
      return { tooltip: 'reader_pdf_view_as_text', action: 'switchToEpub', badge: !s.hasEpubBookId };
    case 3:
      return { tooltip: 'reader_pdf_convert_to_text', action: 'start' };
    case 4:
      return { tooltip: 'reader_pdf_cant_convert', action: 'none', disabled: true };
    default:
      return s.guest ? { tooltip: 'reader_pdf_convert_to_text', action: 'start' } : null;
  }
}

export interface TxtSituation {
  /** A derived book whose original is a text book. */
  derivedOfText: boolean;
  status: number | null;
  tipPending: boolean;
  hasEpubBookId: boolean;
  guest: boolean;
}

export function txtButton(s: TxtSituation): ButtonState | null {
  if (s.derivedOfText) return { tooltip: 'ai_layout_view_original', action: 'switchToOriginal' };
  switch (s.status) {
    case 0:
      if (s.tipPending) return { tooltip: 'ai_layout_try_hint', action: 'start' };
      if (s.hasEpubBookId) return { tooltip: 'ai_layout_view_optimized', action: 'switchToEpub' };
      return { tooltip: 'ai_layout_title', action: 'start' };
    case 1:
      return { tooltip: '', action: 'progress' };
    case 2:
      return { tooltip: 'ai_layout_view_optimized', action: 'switchToEpub' };
    case 3:
      return { tooltip: 'ai_layout_title', action: 'start' };
    case 4:
      return { tooltip: 'reader_pdf_cant_convert', action: 'none', disabled: true };
    default:
      return s.guest ? { tooltip: s.tipPending ? 'ai_layout_try_hint' : 'ai_layout_title', action: 'start' } : null;
  }
}

/** The completion dialog is asked once per book: not when it was answered or the EPUB is already linked. */
export function asksCompletion(book: { epubBookId?: string | null }, config: { transformDoneConfirmed?: boolean } | null | undefined): boolean {
  return !book.epubBookId && !config?.transformDoneConfirmed;
}
