// Stores, record shapes and names of the per-profile database.
export const DB_VERSION = 8;
export const GUEST_DATABASE = 'AppFileSystem';

export const STORES = [
  'files',
  'chatRecords',
  'bookTranslation',
  'coverImages',
  'books',
  'positions',
  'marks',
  'groups',
  'settings',
  'tasks',
  'cursors',
  'checkpoints',
  'countedMarks',
] as const;
export type StoreName = (typeof STORES)[number];

export const KEY_PATHS: Record<StoreName, string> = {
  files: 'path',
  chatRecords: 'bookId',
  bookTranslation: 'hash',
  coverImages: 'url',
  books: 'id',
  positions: 'id',
  marks: 'id',
  groups: 'id',
  settings: 'id',
  tasks: 'id',
  cursors: 'id',
  checkpoints: 'id',
  // {key}: one key per live annotation, made by core/db/noteCounts.ts.
  countedMarks: 'key',
};

export interface IndexSpec {
  name: string;
  keyPath: string | string[];
}

// Reads of one book's or one entity's records go through these instead of
// reading the whole store. A record without the indexed field is simply not
// in the index; the records themselves keep their shapes.
export const INDEXES: Partial<Record<StoreName, readonly IndexSpec[]>> = {
  books: [{ name: 'hash', keyPath: 'value.hash' }],
  marks: [{ name: 'bookId', keyPath: 'value.bookId' }],
  positions: [{ name: 'bookId', keyPath: 'value.bookId' }],
  tasks: [
    { name: 'entity', keyPath: ['store', 'entity'] },
    // In queue order within a state; the key also carries what a claim needs
    // to pass over a task without reading it.
    { name: 'status', keyPath: ['status', 'createdAt', 'version', 'id', 'store', 'entity', 'operation'] },
    // Which entities have tasks of an operation, without reading the tasks.
    { name: 'operation', keyPath: ['operation', 'store', 'entity'] },
  ],
};

export type EntityStore = 'books' | 'positions' | 'marks' | 'groups' | 'settings';

export type DirtyVersions = Record<string, number>;

export interface LocalEntity<T = Record<string, unknown>> {
  id: string;
  remoteId?: string;
  value: T;
  dirty: DirtyVersions;
  deleted: boolean;
  deletionConfirmed?: boolean;
}

export interface TaskRequest {
  method: string;
  path: string;
  body?: unknown;
}

export type TaskStatus = 'pending' | 'retry' | 'running' | 'failed' | 'confirmation';

export interface SyncTask {
  id: string;
  entity: string;
  store: EntityStore;
  operation: string;
  request?: TaskRequest;
  payload: Record<string, unknown>;
  version: number;
  status: TaskStatus;
  attempts: number;
  due: number;
  createdAt: number;
  ambiguous?: boolean;
  fields: string[];
  owner?: string;
  leaseUntil?: number;
  sentAt?: number;
  needsVerification?: boolean;
  error?: string;
  errorCode?: string;
  dependsOn?: string[];
}

export interface Checkpoint {
  id: string;
  value?: unknown;
  fingerprint?: string;
  [key: string]: unknown;
}

export interface FileRecord {
  path: string;
  content: Blob | ArrayBuffer | string;
}

export interface Mutation {
  store: EntityStore;
  id: string;
  patch: Record<string, unknown>;
  operation?: string;
  request?: TaskRequest;
  payload?: Record<string, unknown>;
  deleted?: boolean;
  ifAbsent?: boolean;
  requiresCreated?: boolean;
  coalesce?: boolean;
  ambiguous?: boolean;
  file?: FileRecord;
}

export interface LibraryBook {
  bookId?: string;
  hash: string;
  format?: string;
  title?: string;
  author?: string;
  createdAt?: number;
  updatedAt?: number;
  uploadedAt?: number | null;
  downloadedAt?: number | null;
  deletedAt?: number | null;
  needTransform?: boolean;
  sourceFileType?: string;
  status?: number;
  pdfEncrypted?: boolean;
  lastReadBookId?: string;
  lastReadBookHash?: string;
  txtChapterMap?: unknown;
  sourceBookId?: string;
  epubBookId?: string;
  fileId?: string;
  url?: string;
  originalPdfUrl?: string;
  convertedEpubUrl?: string;
  sourceFileMd5?: string;
  groupId?: string | null;
  pinned?: boolean;
  pinTime?: number;
  remoteCoverImageUrl?: string | null;
  coverSource?: string;
  coverImageUrl?: string;
  synced?: boolean;
  localOnly?: boolean;
  localId?: string;
  [key: string]: unknown;
}

export interface ShelfBook extends LibraryBook {
  localId: string;
  noteCount: number;
  highlightCount: number;
  fraction?: number;
  lastReadAt?: number;
  curLocation?: string | null;
}

export interface ReadingPosition {
  bookId: string;
  bookKey: string;
  fileKey: string;
  fraction: number;
  location: string | null;
  lastReadAt: number;
}

export interface BookNote {
  id: string;
  type: 'annotation' | 'bookmark';
  bookId?: string;
  bookKey?: string;
  bookType?: string;
  cfi?: string;
  text?: string;
  note?: string;
  style?: string;
  chapter?: string;
  createdAt?: number;
  updatedAt?: number;
  deletedAt?: number | null;
  chapterCFIPath?: string;
  page?: number;
  charIndex?: number;
  length?: number;
  contentBefore?: string;
  contentAfter?: string;
  syncId?: string;
  [key: string]: unknown;
}

export interface BookGroup {
  groupId: string;
  name?: string;
  title?: string;
  createAt?: number;
  pinned?: boolean;
  pinTime?: number;
  updatedAt?: number;
  deletedAt?: number | null;
}
