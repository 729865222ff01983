import { SEARCH_PREFIX, View } from './view.ts';

export { View, SEARCH_PREFIX };
export type { Annotation, Location, NavigationTarget, SearchRecord, SearchRequest } from './view.ts';
export { SectionProgress, TOCProgress, type Progress } from './progress.ts';
export { NavigationHistory } from './history.ts';
export { bookLanguage, type BookLanguage } from './language.ts';
export { makeBook, ResponseError, NotFoundError, UnsupportedTypeError, type BookInput, type DirectoryEntryLike } from './make-book.ts';
export type { Renderer, ShownContent } from './renderers.ts';
export { preloadRenderer } from './renderers.ts';

if (!customElements.get('vox-view')) customElements.define('vox-view', View);
