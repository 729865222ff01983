// The selection popup's buttons, its placement and the assistant's context.
import type { ShelfBook } from '@/core/db';
import type { SelectionState } from './annotations.ts';
import { EDIT_NOTE_STATES, REMOVE_HIGHLIGHT_STATES } from './annotations.ts';

export const MAX_ANNOTATION_TEXT = 3000;
export const MAX_CORRECTION_TEXT = 300;

export type PopupButtonKey = 'listen' | 'copy' | 'translate' | 'search' | 'highlight' | 'notes' | 'ask' | 'correction';

export interface PopupButton {
  key: PopupButtonKey;
  label: string;
}

export interface PopupContext {
  textLength: number;
  state: SelectionState;
  plainTextBook: boolean;
  showTranslate: boolean;
  assistantSupported: boolean;
  signedIn: boolean;
  /** Buttons whose action nothing in this build performs: never offered. */
  unavailable?: readonly PopupButtonKey[];
}

const ASSISTANT_FORMATS = new Set(['EPUB', 'MOBI', 'AZW3', 'AZW']);

export function supportsAssistant(book: Pick<ShelfBook, 'format' | 'sourceBookId' | 'sourceFileType'> & { sourceS3Id?: unknown }): boolean {
  const format = String(book.format ?? '').toUpperCase();
  if (!ASSISTANT_FORMATS.has(format)) return false;
  if (book.sourceS3Id || book.sourceBookId) return true;
  return String(book.sourceFileType ?? '').toLowerCase() !== 'txt';
}

/** A text book read as itself, not the EPUB made from another book. */
export const isPlainTextBook = (book: Pick<ShelfBook, 'format' | 'sourceBookId'>) =>
  String(book.format ?? '').toUpperCase() === 'TXT' && !book.sourceBookId;

export function popupButtons(c: PopupContext): PopupButton[] {
  const long = c.textLength > MAX_ANNOTATION_TEXT;
  const annotations = !long && !c.plainTextBook;
  const buttons: (PopupButton | false)[] = [
    { key: 'listen', label: 'reader_tts_listen_here' },
    { key: 'copy', label: 'common_copy' },
    c.showTranslate && { key: 'translate', label: 'translation_btn' },
    { key: 'search', label: 'common_search' },
    annotations && { key: 'highlight', label: REMOVE_HIGHLIGHT_STATES.has(c.state) ? 'reader_remove_highlight' : 'reader_highlight' },
    annotations && { key: 'notes', label: EDIT_NOTE_STATES.has(c.state) ? 'reader_note_edit' : 'reader_note_add' },
    c.assistantSupported && !long && { key: 'ask', label: 'ai_ask_ai' },
    c.signedIn && c.textLength <= MAX_CORRECTION_TEXT && { key: 'correction', label: 'reader_tts_audio_issue' },
  ];
  return buttons.filter((b): b is PopupButton => !!b && !c.unavailable?.includes(b.key));
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PlacementInput {
  /** First and last line boxes of the selection, in window coordinates. */
  first: Box;
  last: Box;
  cell: Box;
  windowWidth: number;
  windowHeight: number;
  buttons: number;
  vertical?: boolean;
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  height: number;
  side: 'above' | 'below' | 'left' | 'right';
}

const REFERENCE_WIDTH = 160;
const VIEWPORT_MARGIN = 98;

export const popupScale = (windowWidth: number) => (windowWidth <= 480 ? 1.25 : windowWidth <= 1024 ? 1.15 : 1);

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export function placePopup(p: PlacementInput): Placement {
  const scale = popupScale(p.windowWidth);
  const padding = 10 * scale;
  const width = Math.min(360, Math.max(120, p.cell.right - p.cell.left - 2 * padding));
  const height = (p.buttons > 0 ? p.buttons * 36 + 2 * 12 : 62) * scale;
  const minLeft = p.cell.left + padding;
  const maxLeft = p.cell.right - padding - width;
  const minTop = Math.max(p.cell.top + padding, VIEWPORT_MARGIN);
  const maxTop = Math.min(p.cell.bottom - padding, p.windowHeight - VIEWPORT_MARGIN) - height;
  if (p.vertical) {
    const leftX = Math.min(p.first.left, p.last.left) - 12 - width;
    const rightX = Math.max(p.first.right, p.last.right) + 6;
    const roomLeft = leftX + width;
    const roomRight = p.windowWidth - rightX;
    const fitsLeft = leftX >= 0;
    const fitsRight = rightX + width <= p.windowWidth;
    const side = fitsLeft !== fitsRight ? (fitsLeft ? 'left' : 'right') : roomLeft >= roomRight ? 'left' : 'right';
    const middle = (Math.min(p.first.top, p.last.top) + Math.max(p.first.bottom, p.last.bottom)) / 2;
    return {
      left: clamp(side === 'left' ? leftX : rightX, minLeft, maxLeft),
      top: clamp(middle - height / 2, minTop, maxTop),
      width,
      height,
      side,
    };
  }
  const aboveTop = (p.first.top + p.first.bottom) / 2 - 12 - height;
  const belowTop = p.last.bottom + 6;
  const fitsAbove = aboveTop >= 0;
  const fitsBelow = belowTop + height <= p.windowHeight;
  const roomAbove = aboveTop + height;
  const roomBelow = p.windowHeight - belowTop;
  const side = fitsAbove !== fitsBelow ? (fitsAbove ? 'above' : 'below') : roomAbove >= roomBelow ? 'above' : 'below';
  const centre = (Math.min(p.first.left, p.last.left) + Math.max(p.first.right, p.last.right)) / 2;
  return {
    left: clamp(centre - REFERENCE_WIDTH / 2, minLeft, maxLeft),
    top: clamp(side === 'above' ? aboveTop : belowTop, minTop, maxTop),
    width,
    height,
    side,
  };
}

const SENTENCE_END = /[。.！？!?]/;

export const CONTEXT_LIMIT = 1000;

/** The text around [start, end) of `full` that goes to the assistant with a selection. */
export function contextInText(full: string, start: number, end: number, limit = CONTEXT_LIMIT): { before: string; after: string } {
  const budget = Math.max(0, Math.floor((limit - (end - start)) / 2));
  const reach = Math.floor(budget * 0.2);
  let from = Math.max(0, start - budget);
  let to = Math.min(full.length, end + budget);
  if (from > 0) {
    const window = full.slice(Math.max(0, from - reach), from);
    let at = -1;
    for (let i = window.length - 1; i >= 0; i--) if (SENTENCE_END.test(window[i]!)) { at = i; break; }
    if (at < 0) {
      const blank = window.lastIndexOf('\n\n');
      if (blank >= 0) at = blank + 1;
    }
    if (at >= 0) from = from - window.length + at + 1;
  }
  if (to < full.length) {
    const window = full.slice(to, Math.min(full.length, to + reach));
    let at = window.search(SENTENCE_END);
    if (at < 0) at = window.indexOf('\n\n');
    if (at >= 0) to += at + 1;
  }
  const excess = to - from - limit;
  if (excess > 200) {
    const cut = Math.ceil(excess / 2);
    from = Math.min(start, from + cut);
    to = Math.max(end, to - cut);
  }
  return { before: full.slice(from, start).trim(), after: full.slice(end, to).trim() };
}

const CONTAINERS = new Set(['BODY', 'ARTICLE', 'SECTION', 'MAIN']);

/** The context of a range in its document: the smallest enclosing container's text. */
export function contextAround(range: Range, limit = CONTEXT_LIMIT): { before: string; after: string } {
  let node: Node | null = range.commonAncestorContainer;
  let element: Element | null = node.nodeType === Node.ELEMENT_NODE ? (node as Element) : node.parentElement;
  while (element && !CONTAINERS.has(element.tagName.toUpperCase()) && element.childElementCount <= 1) element = element.parentElement;
  const root = element ?? range.startContainer.ownerDocument?.body;
  if (!root) return { before: '', after: '' };
  const prefix = range.cloneRange();
  prefix.selectNodeContents(root);
  prefix.setEnd(range.startContainer, range.startOffset);
  const start = prefix.toString().length;
  const full = root.textContent ?? '';
  return contextInText(full, start, start + range.toString().length, limit);
}
