// The local book and settings service: files, settings, imports and book
// content of the profile database.
export { WebAppService, type AppServiceDeps, type BookContent } from './web-app-service.ts';
export { AppFileSystem, UNSUPPORTED_CONTENT_MESSAGE, type DirEntry, type FileContent, type ReadMode } from './file-system.ts';
export {
  appServiceProvider,
  getAppService,
  getGuestAppService,
  installAppServiceTransferFiles,
  createAppServiceProvider,
} from './provider.ts';
export { AppServiceIdentityChangedError, isIdentityChangedError } from './errors.ts';
export { LOCAL_BOOKS_DIR, resolvePath, type BaseDir } from './paths.ts';
export { hasBookFile } from './book-files.ts';
export {
  defaultSettings,
  mergeSettings,
  readSettings,
  setViewSettingsNormalizer,
  type AppSettings,
  type ViewSettingsNormalizer,
} from './settings.ts';
export { SEARCH_DEFAULTS, SUPPORTED_BOOK_EXTENSIONS, FILE_ACCEPT_FORMATS } from './settings-defaults.ts';
export { RemoteFile, RemoteBlob } from './remote-file.ts';
export type { BookContentFile } from './book-content.ts';
export { loadBookContent as preloadBookContent } from './loaders.ts';
export type { ImportSource } from './import-book.ts';
export type { OpenedBookFile } from './opened-books.ts';
export type { VoicePreferences } from './voice-preferences.ts';
export { chatMessageKey, getChatRecord, migrateGuestChatRecords, replaceChatRecord, type ChatMessage } from './chat-records.ts';
export type { BookTranslation, TranslationBookRef, TranslationSegment } from './translations.ts';
