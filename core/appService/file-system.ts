// The service's files, each a record of the profile database's `files` store.
import {
  deleteProfileDatabase,
  getCurrentDatabase,
  GUEST_DATABASE,
  idbRequest,
  runLocalTransaction,
  type FileRecord,
} from '@/core/db/index.ts';
import { addChatRecord, delChatRecord, editChatRecord, getChatRecord, replaceChatRecord, type ChatMessage } from './chat-records.ts';
import { AppServiceIdentityChangedError } from './errors.ts';
import { resolvePath, type BaseDir } from './paths.ts';
import * as translations from './translations.ts';

export type FileContent = string | Blob | ArrayBuffer | ArrayBufferView;
export type ReadMode = 'text' | 'binary';

export const UNSUPPORTED_CONTENT_MESSAGE = 'Unsupported content type in IndexedDB';
const DELETE_BLOCKED_MESSAGE = 'Close other Folivox windows and retry clearing local data.';

export interface DirEntry {
  path: string;
  isDir: false;
}

function storedContent(content: FileContent): Blob | ArrayBuffer | string {
  if (typeof content === 'string' || content instanceof Blob || content instanceof ArrayBuffer) return content;
  return new Uint8Array(content.buffer, content.byteOffset, content.byteLength).slice().buffer;
}

function contentBlob(record: FileRecord): Blob {
  const { content } = record;
  if (content instanceof Blob) return content;
  if (content instanceof ArrayBuffer || typeof content === 'string') return new Blob([content]);
  throw new Error(UNSUPPORTED_CONTENT_MESSAGE);
}

export class AppFileSystem {
  readonly dbId: string;
  /** Named by its creator: never checked against the current profile. */
  readonly explicit: boolean;
  readonly #currentDatabase: () => string;

  constructor(name?: string, currentDatabase: () => string = getCurrentDatabase) {
    this.explicit = !!name;
    this.dbId = name || currentDatabase() || GUEST_DATABASE;
    this.#currentDatabase = currentDatabase;
  }

  /** The database to work on; fails once the profile moved on. */
  db(): string {
    if (!this.explicit && (this.#currentDatabase() || GUEST_DATABASE) !== this.dbId) throw new AppServiceIdentityChangedError(this.dbId);
    return this.dbId;
  }

  async #record(path: string, base: BaseDir): Promise<FileRecord | undefined> {
    const key = resolvePath(path, base);
    return runLocalTransaction(this.db(), ['files'], 'readonly', (tx) =>
      idbRequest(tx.objectStore('files').get(key) as IDBRequest<FileRecord | undefined>),
    );
  }

  async #required(path: string, base: BaseDir): Promise<FileRecord> {
    const record = await this.#record(path, base);
    if (!record) throw new Error(`File not found: ${resolvePath(path, base)}`);
    return record;
  }

  async readFile(path: string, base: BaseDir, mode: 'text'): Promise<string>;
  async readFile(path: string, base: BaseDir, mode: 'binary'): Promise<ArrayBuffer>;
  async readFile(path: string, base: BaseDir, mode: ReadMode): Promise<string | ArrayBuffer>;
  async readFile(path: string, base: BaseDir, mode: ReadMode): Promise<string | ArrayBuffer> {
    const record = await this.#required(path, base);
    const { content } = record;
    if (mode === 'text' && typeof content === 'string') return content;
    if (mode === 'binary' && content instanceof ArrayBuffer) return content;
    const blob = contentBlob(record);
    return mode === 'text' ? blob.text() : blob.arrayBuffer();
  }

  /** The stored content as a blob, without copying it. */
  async readBlob(path: string, base: BaseDir): Promise<Blob> {
    return contentBlob(await this.#required(path, base));
  }

  async writeFile(path: string, base: BaseDir, content: FileContent): Promise<void> {
    const record: FileRecord = { path: resolvePath(path, base), content: storedContent(content) };
    await runLocalTransaction(this.db(), ['files'], 'readwrite', (tx) => idbRequest(tx.objectStore('files').put(record)));
  }

  /** The source is a store key as given; the target is resolved against `base`. */
  async copyFile(source: string, target: string, base: BaseDir): Promise<void> {
    const record = await this.#record(source, 'None');
    if (!record) throw new Error(`File not found: ${source}`);
    // A record that could never be read back is not spread further.
    contentBlob(record);
    const copy: FileRecord = { path: resolvePath(target, base), content: record.content };
    await runLocalTransaction(this.db(), ['files'], 'readwrite', (tx) => idbRequest(tx.objectStore('files').put(copy)));
  }

  async removeFile(path: string, base: BaseDir): Promise<void> {
    const key = resolvePath(path, base);
    await runLocalTransaction(this.db(), ['files'], 'readwrite', (tx) => idbRequest(tx.objectStore('files').delete(key)));
  }

  async exists(path: string, base: BaseDir): Promise<boolean> {
    const key = resolvePath(path, base);
    const count = await runLocalTransaction(this.db(), ['files'], 'readonly', (tx) => idbRequest(tx.objectStore('files').count(key)));
    return count > 0;
  }

  async readDir(path: string, base: BaseDir): Promise<DirEntry[]> {
    const prefix = resolvePath(path, base);
    const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`);
    const keys = await runLocalTransaction(this.db(), ['files'], 'readonly', (tx) => idbRequest(tx.objectStore('files').getAllKeys(range)));
    return keys.map((key) => ({ path: String(key), isDir: false }));
  }

  // The store has no directories.
  async createDir(_path: string, _base: BaseDir): Promise<void> {}
  async removeDir(_path: string, _base: BaseDir): Promise<void> {}

  async getBlobURL(path: string, base: BaseDir): Promise<string> {
    return URL.createObjectURL(await this.readBlob(path, base));
  }

  async deleteIndexedDB(name: string): Promise<string> {
    try {
      await deleteProfileDatabase(name);
      return 'Delete db done';
    } catch (error) {
      const blocked = error instanceof Error && error.message === DELETE_BLOCKED_MESSAGE;
      throw new Error(blocked ? 'Delete db block' : 'Delete db failed', { cause: error });
    }
  }

  getChatRecord(bookId: string) {
    return getChatRecord(this.db(), bookId);
  }
  addChatRecord(bookId: string, messages: readonly ChatMessage[]) {
    return addChatRecord(this.db(), bookId, messages);
  }
  editChatRecord(bookId: string, message: ChatMessage) {
    return editChatRecord(this.db(), bookId, message);
  }
  delChatRecord(bookId: string) {
    return delChatRecord(this.db(), bookId);
  }
  replaceChatRecord(bookId: string, change: (content: ChatMessage[]) => ChatMessage[]) {
    return replaceChatRecord(this.db(), bookId, change);
  }

  getBookTranslation = translations.getBookTranslation;
  addBookTranslation = translations.addBookTranslation;
  addBookTranslationEntry = translations.addBookTranslationEntry;
  delBookTranslation = translations.delBookTranslation;
}
