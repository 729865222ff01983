// Structured, redacted front-end logging and its transport to the shell.
export { logger, createLogger, setLogSink, type Logger, type LogSink } from './logger.ts';
export { isLevelEnabled, type LogLevel, type MinimumLevel } from './levels.ts';
export { redactText, sanitize, isSensitiveKey } from './redact.ts';
export { formEntry, fitEntry, entryBytes, logName, type LogEntry } from './entry.ts';
export { LogTransport, MAX_BATCH_BYTES, MAX_BATCH_ENTRIES, MAX_QUEUE_BYTES } from './transport.ts';
export {
  installLogTransport,
  flushDiagnosticLogs,
  getLogTransportStatus,
  answerDiagnosticFlush,
  resetLogTransportForTests,
} from './install.ts';
export { invokeNative, commandCategory, nativeErrorCode } from './native.ts';
