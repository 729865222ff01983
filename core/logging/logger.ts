// The front-end logger. Entries go to one sink (the log transport once it is
// installed); logging never throws into the caller.
import { formEntry, type LogEntry } from './entry.ts';
import { isLevelEnabled, type LogLevel, type MinimumLevel } from './levels.ts';

export type LogSink = (entry: LogEntry) => void;
export type LogMethod = (event: string, metadata?: Record<string, unknown> | unknown) => void;
export type Logger = Record<LogLevel, LogMethod>;

let globalSink: LogSink | undefined;

export function setLogSink(sink: LogSink | undefined): void {
  globalSink = sink;
}

export function currentLogSink(): LogSink | undefined {
  return globalSink;
}

function printEntry(entry: LogEntry): void {
  console.log(JSON.stringify(entry));
}

export function createLogger(minimum: MinimumLevel = 'info', sink?: LogSink): Logger {
  const write = (level: LogLevel): LogMethod => (event, metadata = {}) => {
    try {
      if (!isLevelEnabled(level, minimum)) return;
      const entry = formEntry(level, event, metadata);
      (sink ?? globalSink ?? printEntry)(entry);
    } catch {
      // A log line is never worth a failure of the caller.
    }
  };
  return { debug: write('debug'), info: write('info'), warn: write('warn'), error: write('error') };
}

export const logger: Logger = createLogger('info');
