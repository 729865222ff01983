// Shapes shared by the uploaders, the downloader and the transfer runner.
import type { LibraryBook } from '@/core/db/index.ts';

/** The downloader counts bytes, the uploaders parts. */
export interface TransferProgress {
  progress: number;
  total: number;
  transferSpeed?: number;
}
export type ProgressListener = (report: TransferProgress) => void;

export interface UploadResult {
  remoteFileId: string;
  /** 1 when the service already had the file. */
  exist?: number;
}

/** The local files of one database, as the local book service keeps them. */
export interface TransferFileAdapter {
  /** Null when the book has no local file. */
  read(book: LibraryBook): Promise<{ file: Blob; name: string } | null>;
  remove(book: LibraryBook): Promise<void>;
  download(book: LibraryBook, onlyCover: boolean, signal: AbortSignal, progress: ProgressListener): Promise<void>;
}
export type TransferFilesFactory = (databaseName: string) => TransferFileAdapter | null | undefined;

export interface TransferPayload {
  book?: LibraryBook;
  onlyCover?: boolean;
  sourceDatabase?: string;
}
