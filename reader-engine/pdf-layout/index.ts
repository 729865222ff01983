import { PDFLayout } from './pdf-layout.ts';

export { PDFLayout };
export type { ActiveParagraphViewportState, PdfTarget } from './pdf-layout.ts';

if (!customElements.get('vox-pdf')) customElements.define('vox-pdf', PDFLayout);
