// The open book's configuration fields a conversion keeps: its percent and
// whether the completion dialog was answered.
import type { AppSettings } from '@/core/appService';
import { useSettingsStore } from '@/core/stores';
import { readerEnv } from '../env.ts';
import { useBookDataStore } from '../store/bookData.ts';
import type { ReaderBookConfig } from '../types.ts';

export type ConversionConfig = ReaderBookConfig & { transformPercent?: number; transformDoneConfirmed?: boolean };

export function conversionConfig(bookKey: string): ConversionConfig | null {
  return (useBookDataStore.getState().booksData[bookKey]?.config as ConversionConfig | null) ?? null;
}

export function saveConversionConfig(bookKey: string, change: Partial<ConversionConfig>): void {
  const current = conversionConfig(bookKey);
  if (!current) return;
  const next = { ...current, ...change };
  useBookDataStore.getState().setConfig(bookKey, next);
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (settings) void useBookDataStore.getState().saveConfig(readerEnv, bookKey, next, settings).catch(() => {});
}
