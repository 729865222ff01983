// Shapes of the paragraph structure the reader hands in and of the speech
// chunks the adapter answers.

export type BlockListName = 'para_blocks' | 'preproc_blocks';
export const BLOCK_LISTS: readonly BlockListName[] = ['para_blocks', 'preproc_blocks'];

/** A block as the service sends it; every field is checked before use. */
export interface ParagraphBlock {
  type?: unknown;
  markdown?: unknown;
  content?: unknown;
  bbox?: unknown;
  chars?: unknown;
  index?: unknown;
}

export interface ParagraphPage {
  page_idx: number;
  page_size?: unknown;
  para_blocks?: unknown;
  preproc_blocks?: unknown;
}

export type BlockPath = [BlockListName, number];

export interface PdfParagraphContinuation {
  fromPageIndex: number;
  toPageIndex: number;
  fromPath: BlockPath;
  toPath: BlockPath;
}

export interface PdfBoxSelectionSettings {
  paragraphBoxEnabled: boolean;
  paragraphSplitEnabled: boolean;
  paragraphSplitExpandEnabled: boolean;
  boxBackgroundOnly: boolean;
  characterBoxEnabled: boolean;
  skipPunctuationCharacterBox: boolean;
}

export const DEFAULT_BOX_SETTINGS: Readonly<PdfBoxSelectionSettings> = {
  paragraphBoxEnabled: false,
  paragraphSplitEnabled: true,
  paragraphSplitExpandEnabled: true,
  boxBackgroundOnly: false,
  characterBoxEnabled: false,
  skipPunctuationCharacterBox: true,
};

export type Box = [number, number, number, number];

export interface PdfTTSCursor {
  sectionIndex: number;
  textOffset: number;
}

export interface PdfTTSChunkLocation {
  sectionIndex: number;
  blockIndex: number;
  isHeading: boolean;
  textStart: number;
  textEnd: number;
  startTextOffset: number;
}

export interface PdfTTSChunk {
  text: string;
  cursor: PdfTTSCursor;
  startSectionIndex: number;
  startTextOffset: number;
  locations: PdfTTSChunkLocation[];
  paragraphCount: number;
  hasMore: boolean;
  waitingForParse: boolean;
}
