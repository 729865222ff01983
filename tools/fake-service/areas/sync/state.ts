// The in-memory service behind the sync routes: one per fake process,
// emptied by POST /__fake/reset. Every shelf change takes the next value of
// one sequence, which is what change cursors and snapshot pages count.
import { randomBytes } from 'node:crypto';

export interface ShelfBook {
  bookId: string;
  title: string;
  author: string;
  sourceFileType: string;
  /** 0 deleted, 1 ready, 2/3/5 converting, 4 failed. */
  status: number;
  epubUrl: string;
  bookFile: string;
  sourceUrl: string;
  sourceFileMd5: string;
  sourceFileId: string;
  cover: string;
  groupId: string | null;
  pinned: boolean;
  pinTime: number;
  createdAt: number;
  updatedAt: number;
  deletedAt: number | null;
  lastReadAt: number;
  progress: number;
  [field: string]: unknown;
}

export interface StoredBook {
  book: ShelfBook;
  syncSeq: number;
}

export interface Group {
  groupId: string;
  name: string;
  pinned: boolean;
  pinTime: number;
  createdAt: number;
  updatedAt: number;
  deletedAt: number | null;
  [field: string]: unknown;
}

export interface Note {
  id: string;
  bookId: string;
  /** 0 deleted, 1 live. */
  status: number;
  createdAt: number;
  updatedAt: number;
  [field: string]: unknown;
}

export interface BookmarkRecord {
  dataId: string;
  syncId: string;
  bookId: string;
  bookType: string;
  dataType: string;
  operation: string;
  data: string;
  [field: string]: unknown;
}

export interface StoredObject {
  fileId: string;
  name: string;
  bizType: string;
  md5: string;
  bytes: Buffer;
  createdAt: number;
}

export interface UploadSession {
  uploadId: string;
  kind: 'direct' | 'chunked';
  fileName: string;
  bizType: string;
  fileHash: string;
  fileSize: number;
  chunkSize: number;
  totalChunks: number;
  parts: Map<number, Buffer>;
  /** Set once the parts became a stored object. */
  fileId?: string;
}

export interface SyncKnobs {
  /** How long a signed file URL stays good; 0 makes every new one expired. */
  urlLifetimeMs: number;
  /** Added to the clock that GET /api/configs/timestamp reports. */
  clockOffsetMs: number;
}

export interface SyncState {
  seq: number;
  lastStamp: number;
  nextId: number;
  books: Map<string, StoredBook>;
  groups: Map<string, Group>;
  notes: Map<string, Note>;
  bookmarks: BookmarkRecord[];
  configs: Map<string, Record<string, unknown>>;
  /** bookId -> key -> parameter. */
  customizations: Map<string, Map<string, Record<string, unknown>>>;
  statistics: unknown[];
  objects: Map<string, StoredObject>;
  uploads: Map<string, UploadSession>;
  knobs: SyncKnobs;
  /** Signs file URLs; new per process so that URLs of an old run fail. */
  signingKey: Buffer;
}

const HOUR = 60 * 60 * 1000;

export function createSyncState(): SyncState {
  return {
    seq: 0,
    lastStamp: 0,
    nextId: 1000,
    books: new Map(),
    groups: new Map(),
    notes: new Map(),
    bookmarks: [],
    configs: new Map(),
    customizations: new Map(),
    statistics: [],
    objects: new Map(),
    uploads: new Map(),
    knobs: { urlLifetimeMs: HOUR, clockOffsetMs: 0 },
    signingKey: randomBytes(32),
  };
}

export function resetSyncState(state: SyncState): void {
  Object.assign(state, createSyncState());
}

/** A time in ms that never repeats, so "updated after" cursors see every change. */
export function stamp(state: SyncState): number {
  state.lastStamp = Math.max(Date.now(), state.lastStamp + 1);
  return state.lastStamp;
}

/** A new service id: decimal digits, as the service's own ids are. */
export function newId(state: SyncState): string {
  state.nextId += 1;
  return String(state.nextId);
}
