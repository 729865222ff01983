// App events of the front-end core.
export const AppEvents = {
  globalMessage: 'globalMessage',
  globalUserChange: 'globalUserChange',
  libraryPull: 'libraryPull',
  libraryPush: 'libraryPush',
  syncBooks: 'syncBooks',
  importFinal: 'importFinal',
  // the reader's events; each detail names its `bookKey`
  relocate: 'relocate',
  bookProgressChange: 'on-book-progress-change',
  syncBookProgress: 'sync-book-progress',
  firstPageReady: 'reader-first-page-ready',
  firstPageFailed: 'reader-first-page-failed',
  pdfZoomChange: 'pdf-zoom-change',
  viewReloaded: 'vox-view-reloaded',
  footnotePopup: 'footnote-popup',
  voicePickerClose: 'voice-picker-close-from-reader-content',
  ttsTargetIntersecting: 'tts-target-intersecting',
  ttsTogglePlay: 'tts-toggle-play',
  ttsStop: 'tts-stop',
  // {`playing`}: read-aloud started or stopped
  ttsPlayState: 'tts-play-state',
  translationRefresh: 'full-book-translate-section-injection-refresh',
  navigate: 'navigate',
  hint: 'hint',
  toast: 'toast',
  updateNote: 'update-note',
  quitApp: 'quit-app',
  // the book-store search reloads its store list
  getBookStores: 'get-book-stores',
  readerTransformStatusChange: 'readerTransformStatusChange',
  transformPercentChange: 'transformPercentChange',
  txtTransformPercentChange: 'txtTransformPercentChange',
  // synchronous queries (`dispatchSync`)
  iframeSingleClick: 'iframe-single-click',
  ttsIsSpeaking: 'tts-is-speaking',
} as const;

export type MessageType = 'success' | 'error' | 'info' | 'warning' | 'loading' | 'open' | 'destroy';

export interface GlobalMessage {
  msgType: MessageType;
  content?: unknown;
  key?: string;
}
