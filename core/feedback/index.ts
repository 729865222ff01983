// The feedback log archive sent to support.
export { uploadFeedbackLogs, SHELL_ARCHIVE_NAME, type FeedbackUploadOptions } from './feedback-upload.ts';
