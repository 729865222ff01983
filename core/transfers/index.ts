// File transfers: the sync engine's runner for `file.*` tasks, and the plain
// uploaders and downloader for files outside the sync.
export { createTransferRunner, installTransfers, COVER_UPLOAD_PATH, type TransferRunnerOptions } from './runner.ts';
export { enqueueTransfer, type TransferOperation } from './enqueue.ts';
export { waitForTransfer, type WaitOptions } from './wait.ts';
export { configureTransferFiles } from './files.ts';
export { readTransferCheckpoint, type TransferCheckpoint } from './checkpoints.ts';
export { uploadFile } from './upload-file.ts';
export { callService, ServiceReplyError } from './service.ts';
export { directUpload, type DirectUploadOptions } from './direct-upload.ts';
export { ChunkedUploader, type ChunkedUploaderOptions } from './chunked-upload.ts';
export { downloadFile, DownloadError } from './download.ts';
export { createShelfFiles, type ShelfFiles, type ShelfOperations } from './shelf-files.ts';
export { createMultiFileProgress } from './progress.ts';
export { md5OfBlob } from './md5.ts';
export type {
  TransferProgress,
  ProgressListener,
  UploadResult,
  TransferFileAdapter,
  TransferFilesFactory,
  TransferPayload,
} from './types.ts';
