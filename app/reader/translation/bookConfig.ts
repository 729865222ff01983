// The per-book whole-book translation settings and their remembered defaults.
export type DisplayMode = 'bilingual' | 'translationOnly';
export type ReadMode = 'bilingual' | 'translationOnly' | 'originalOnly';
export type UploadStatus = 'idle' | 'uploading' | 'uploaded' | 'failed';

export interface FullBookTranslateConfig {
  targetLanguage: string;
  displayMode: DisplayMode;
  readMode: ReadMode;
  sourceLanguage: string;
  translateEnabled: boolean;
  rememberChoice: boolean;
  updatedAt: number;
  uploadStatus: UploadStatus;
  uploadFileHash: string;
  uploadProgress: number;
  uploadError: string;
}

export type LanguageFields = Pick<FullBookTranslateConfig, 'targetLanguage' | 'displayMode' | 'readMode' | 'sourceLanguage'>;
export type UploadFields = Partial<Pick<FullBookTranslateConfig, 'uploadStatus' | 'uploadFileHash' | 'uploadProgress' | 'uploadError'>>;

export const CONFIG_KEY = 'fullBookTranslateConfigs';
export const GLOBAL_CONFIG_KEY = 'fullBookTranslateGlobalConfig';

const UPLOAD_STATES: UploadStatus[] = ['idle', 'uploading', 'uploaded', 'failed'];

const str = (v: unknown) => (typeof v === 'string' ? v : '');

export function normalizeLanguageFields(raw: unknown, uiLanguage: string): LanguageFields {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    targetLanguage: str(r.targetLanguage) || uiLanguage,
    displayMode: r.displayMode === 'translationOnly' ? 'translationOnly' : 'bilingual',
    readMode: r.readMode === 'bilingual' || r.readMode === 'translationOnly' ? r.readMode : 'originalOnly',
    sourceLanguage: str(r.sourceLanguage),
  };
}

export function normalizeConfig(raw: unknown, uiLanguage: string, now = Date.now()): FullBookTranslateConfig {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const progress = typeof r.uploadProgress === 'number' && Number.isFinite(r.uploadProgress) ? Math.min(100, Math.max(0, r.uploadProgress)) : 0;
  return {
    ...normalizeLanguageFields(r, uiLanguage),
    translateEnabled: r.translateEnabled === true,
    rememberChoice: r.rememberChoice === true,
    updatedAt: typeof r.updatedAt === 'number' ? r.updatedAt : now,
    uploadStatus: UPLOAD_STATES.includes(r.uploadStatus as UploadStatus) ? (r.uploadStatus as UploadStatus) : 'idle',
    uploadFileHash: str(r.uploadFileHash),
    uploadProgress: progress,
    uploadError: str(r.uploadError),
  };
}

/** The book's record (normalised) or null when it has none. */
export function readBookRecord(config: Record<string, unknown> | null | undefined, uiLanguage: string): FullBookTranslateConfig | null {
  const raw = config?.[CONFIG_KEY];
  return raw && typeof raw === 'object' ? normalizeConfig(raw, uiLanguage) : null;
}

export function effectiveConfig(book: FullBookTranslateConfig | null, global: LanguageFields | null, uiLanguage: string): LanguageFields {
  return book ?? global ?? normalizeLanguageFields({}, uiLanguage);
}

/** A full save: the given fields over the defaults, so the upload starts again from "idle". */
export function fullSave(fields: Partial<LanguageFields>, rememberChoice: boolean, translateEnabled: boolean, uiLanguage: string, now = Date.now()): FullBookTranslateConfig {
  return normalizeConfig({ ...fields, rememberChoice, translateEnabled, updatedAt: now }, uiLanguage, now);
}

export function draftSave(current: FullBookTranslateConfig | null, fields: Partial<LanguageFields>, uiLanguage: string, now = Date.now()): FullBookTranslateConfig {
  return fullSave(fields, current?.rememberChoice ?? false, current?.translateEnabled ?? false, uiLanguage, now);
}

export function toggled(current: FullBookTranslateConfig | null, translateEnabled: boolean, now = Date.now()): FullBookTranslateConfig | null {
  return current ? { ...current, translateEnabled, updatedAt: now } : null;
}

export function patchedUpload(current: FullBookTranslateConfig | null, fields: UploadFields, uiLanguage: string, now = Date.now()): FullBookTranslateConfig {
  const base = current ?? normalizeConfig({ translateEnabled: false, rememberChoice: false }, uiLanguage, now);
  return normalizeConfig({ ...base, ...fields, translateEnabled: base.translateEnabled, rememberChoice: base.rememberChoice }, uiLanguage, now);
}

export const languagesOf = (c: FullBookTranslateConfig): LanguageFields => ({
  targetLanguage: c.targetLanguage,
  displayMode: c.displayMode,
  readMode: c.readMode,
  sourceLanguage: c.sourceLanguage,
});
