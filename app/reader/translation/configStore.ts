// Reads and saves a book's whole-book translation record through the reader's config.
import type { AppSettings } from '@/core/appService';
import { resolvedLanguage } from '@/core/i18n';
import { useSettingsStore } from '@/core/stores';
import { getCache, setCache } from '@/core/theme';
import { readerEnv } from '../env.ts';
import { useBookDataStore } from '../store/bookData.ts';
import {
  CONFIG_KEY,
  draftSave,
  effectiveConfig,
  fullSave,
  GLOBAL_CONFIG_KEY,
  languagesOf,
  normalizeLanguageFields,
  patchedUpload,
  readBookRecord,
  toggled,
  type FullBookTranslateConfig,
  type LanguageFields,
  type UploadFields,
} from './bookConfig.ts';

export const uiLanguage = () => resolvedLanguage().split('-')[0] || 'en';

export function bookRecord(bookKey: string): FullBookTranslateConfig | null {
  return readBookRecord(useBookDataStore.getState().getConfig(bookKey) as Record<string, unknown> | null, uiLanguage());
}

export function globalConfig(): LanguageFields | null {
  const raw = getCache(GLOBAL_CONFIG_KEY);
  return raw && typeof raw === 'object' ? normalizeLanguageFields(raw, uiLanguage()) : null;
}

export function bookEffectiveConfig(bookKey: string): LanguageFields {
  return effectiveConfig(bookRecord(bookKey), globalConfig(), uiLanguage());
}

async function save(bookKey: string, record: FullBookTranslateConfig): Promise<void> {
  const books = useBookDataStore.getState();
  const config = books.getConfig(bookKey);
  if (!config) return;
  const next = { ...config, [CONFIG_KEY]: record, updatedAt: Date.now() };
  books.setConfig(bookKey, next);
  const settings = useSettingsStore.getState().settings as AppSettings | null;
  if (settings) await books.saveConfig(readerEnv, bookKey, next, settings);
}

export async function saveFullBookTranslateConfig(bookKey: string, fields: Partial<LanguageFields>, rememberChoice: boolean, translateEnabled = true): Promise<void> {
  const record = fullSave(fields, rememberChoice, translateEnabled, uiLanguage());
  setCache(GLOBAL_CONFIG_KEY, languagesOf(record));
  await save(bookKey, record);
}

export function saveFullBookTranslateDraftConfig(bookKey: string, fields: Partial<LanguageFields>): Promise<void> {
  return save(bookKey, draftSave(bookRecord(bookKey), fields, uiLanguage()));
}

export async function toggleFullBookTranslateEnabled(bookKey: string, translateEnabled: boolean): Promise<void> {
  const next = toggled(bookRecord(bookKey), translateEnabled);
  if (next) await save(bookKey, next);
}

export function patchFullBookTranslateUploadState(bookKey: string, fields: UploadFields): Promise<void> {
  return save(bookKey, patchedUpload(bookRecord(bookKey), fields, uiLanguage()));
}
