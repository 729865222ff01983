// Service text (answers, passages, descriptions) rebuilt as React elements
// from an allow-list.
export { renderAnswerMarkup, renderDescriptionMarkup } from './markdown.ts';
export { rebuildHtml, safeHttpUrl, ANSWER_PROFILE, DESCRIPTION_PROFILE, type MarkupProfile, type RebuildOptions } from './rebuild.tsx';
