// The file adapter of each database, set once by the local book service.
import type { TransferFileAdapter, TransferFilesFactory } from './types.ts';

let factory: TransferFilesFactory | null = null;

export function configureTransferFiles(next: TransferFilesFactory | null): void {
  factory = next;
}

export function transferFilesFor(databaseName: string): TransferFileAdapter | null {
  return factory?.(databaseName) ?? null;
}
