// The page's part in the book documents' fonts: the faces it prepared and the
// preparation of each loaded document.
export const readerFonts = {
  webFontFaces: (): string => '',
  prepareDocument: (_doc: Document): void => {},
};
