export type LogLevel = 'debug' | 'info' | 'warn' | 'error';
export type MinimumLevel = LogLevel | 'silent';

const order: Record<MinimumLevel, number> = { debug: 10, info: 20, warn: 30, error: 40, silent: Infinity };

export function levelRank(level: MinimumLevel): number {
  return order[level];
}

export function isLevelEnabled(level: LogLevel, minimum: MinimumLevel = 'info'): boolean {
  return minimum !== 'silent' && order[level] >= order[minimum];
}
