// Answers are Markdown with HTML allowed; what the HTML may keep is decided
// by the rebuild, never by the renderer.
import MarkdownIt from 'markdown-it';
import type { ReactNode } from 'react';
import { ANSWER_PROFILE, DESCRIPTION_PROFILE, rebuildHtml, type RebuildOptions } from './rebuild.tsx';

let renderer: MarkdownIt | null = null;

/** The one renderer of answers: HTML and line breaks on. */
export function answerMarkdown(): MarkdownIt {
  renderer ??= new MarkdownIt({ html: true, breaks: true });
  return renderer;
}

/** An assistant answer (or a source passage) as React nodes. */
export function renderAnswerMarkup(source: string, options: RebuildOptions = {}): ReactNode[] {
  return rebuildHtml(answerMarkdown().render(source), ANSWER_PROFILE, options);
}

/** A store or book description: paragraphs, breaks and spans, no attributes. */
export function renderDescriptionMarkup(html: string): ReactNode[] {
  return rebuildHtml(html, DESCRIPTION_PROFILE);
}
