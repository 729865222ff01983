// Test equipment only: never imported by the program.
export { createFakeShell, type FakeShell, type RecordedCall, type LogBatch, type CommandHandler } from './fake-shell.ts';
export { checkLogBatch, shellLine, type BatchVerdict } from './log-batch-rules.ts';
