// Service text (answers, passages, descriptions) rebuilt as React elements
// from an allow-list.
export { answerMarkdown, beyondMarkupBounds, plainMarkup, renderAnswerMarkup, renderDescriptionMarkup, MAX_MARKUP_CHARS, MAX_MARKUP_DEPTH } from './markdown.ts';
export { MarkdownBlockSplitter, normalizeMarkdown, splitMarkdownBlocks } from './blocks.ts';
export { cachedAnswerBlock, clearAnswerBlockCache } from './blockCache.ts';
export { markupClickHandler, rebuildHtml, safeHttpUrl, ANSWER_PROFILE, DESCRIPTION_PROFILE, type MarkupProfile, type RebuildOptions } from './rebuild.tsx';
