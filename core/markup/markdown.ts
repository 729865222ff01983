// Answers are Markdown with HTML allowed; what the HTML may keep is decided
// by the rebuild, never by the renderer.
import MarkdownIt from 'markdown-it';
import { createElement, type ReactNode } from 'react';
import { markupProblem } from '@/reader-engine/sanitize';
import { ANSWER_PROFILE, DESCRIPTION_PROFILE, rebuildHtml, type RebuildOptions } from './rebuild.tsx';

// The renderer and the page's HTML parser slow down with the square of the
// nesting, and every shown update of an answer parses it again: text past
// these bounds is shown as it stands. Real answers stay far below both.
export const MAX_MARKUP_DEPTH = 32;
export const MAX_MARKUP_CHARS = 100_000;

/** Whether service text is past the bounds of its rendering. */
export function beyondMarkupBounds(source: string): boolean {
  return source.length > MAX_MARKUP_CHARS || markupProblem(source, 'html', MAX_MARKUP_DEPTH) !== null;
}

const PLAIN_PIECE = 8192;
const PLAIN_STYLE = { whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', margin: 0 } as const;

/**
 * Service text shown as it stands, its line breaks kept. It is cut into
 * pieces at line breaks or blanks, so that a growing text lays out only its
 * last piece again.
 */
export function plainMarkup(source: string): ReactNode[] {
  const pieces: ReactNode[] = [];
  for (let at = 0; at < source.length; ) {
    let end = Math.min(at + PLAIN_PIECE, source.length);
    if (end < source.length) {
      const window = source.slice(at, end);
      const cut = Math.max(window.lastIndexOf('\n'), window.lastIndexOf(' '));
      if (cut > 0) end = at + cut + 1;
    }
    pieces.push(createElement('div', { key: pieces.length, className: 'markup-plain', style: PLAIN_STYLE }, source.slice(at, end)));
    at = end;
  }
  return pieces;
}

let renderer: MarkdownIt | null = null;

/** The one renderer of answers: HTML and line breaks on. */
export function answerMarkdown(): MarkdownIt {
  renderer ??= new MarkdownIt({ html: true, breaks: true });
  return renderer;
}

/** An assistant answer (or a source passage) as React nodes. */
export function renderAnswerMarkup(source: string, options: RebuildOptions = {}): ReactNode[] {
  if (beyondMarkupBounds(source)) return plainMarkup(source);
  return rebuildHtml(answerMarkdown().render(source), ANSWER_PROFILE, options);
}

/** A store or book description: paragraphs, breaks and spans, no attributes. */
export function renderDescriptionMarkup(html: string): ReactNode[] {
  if (beyondMarkupBounds(html)) return plainMarkup(html);
  return rebuildHtml(html, DESCRIPTION_PROFILE);
}
