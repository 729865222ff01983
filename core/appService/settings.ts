// Loading and saving the application settings, with every missing or
// unreadable value taken from the defaults.
import { loadSettingsRecords, saveSettingsRecords } from '@/core/db/index.ts';
import { isCjkSystemLanguage } from '@/core/utils/index.ts';
import { PDF_VIEW_DEFAULTS, READ_DEFAULTS, SETTINGS_VERSION, SYSTEM_DEFAULTS, VERTICAL_MARGIN_MAX, viewDefaults } from './settings-defaults.ts';
import { LOCAL_BOOKS_DIR } from './paths.ts';

type Values = Record<string, unknown>;

export interface AppSettings extends Values {
  version: number;
  localBooksDir: string;
  globalReadSettings: Values;
  globalViewSettings: Values;
  globalPdfViewSettings: Values;
  lastUpdatedAtGlobalSettings: Values;
}

/** The reader's own tidying of the page gaps, run over every loaded view. */
export type ViewSettingsNormalizer = (view: Values) => Values;

let normalizeView: ViewSettingsNormalizer = (view) => view;

export function setViewSettingsNormalizer(next: ViewSettingsNormalizer | null): void {
  normalizeView = next ?? ((view) => view);
}

export interface SettingsOptions {
  cjk?: boolean;
}

const isPlainObject = (value: unknown): value is Values =>
  typeof value === 'object' && value !== null && !Array.isArray(value) && !(value instanceof Blob);

function kindOf(value: unknown): string {
  if (Array.isArray(value)) return 'array';
  if (value === null) return 'null';
  return typeof value;
}

// A stored value counts only when it has the default's kind.
function under(defaults: Values, stored: unknown): Values {
  const result: Values = structuredClone(defaults);
  if (!isPlainObject(stored)) return result;
  for (const [key, value] of Object.entries(stored)) {
    if (value === undefined) continue;
    if (key in defaults && kindOf(defaults[key]) !== kindOf(value)) continue;
    result[key] = value;
  }
  return result;
}

function verticalMargin(value: unknown): number {
  const n = typeof value === 'number' ? value : Number.NaN;
  return Number.isFinite(n) ? Math.min(VERTICAL_MARGIN_MAX, Math.max(0, n)) : 5;
}

export function defaultSettings(options: SettingsOptions = {}): AppSettings {
  return mergeSettings({}, options);
}

export function mergeSettings(stored: unknown, options: SettingsOptions = {}): AppSettings {
  const source: Values = isPlainObject(stored) ? stored : {};
  const system = under(SYSTEM_DEFAULTS, source);
  if (typeof source.version === 'number' && source.version < SETTINGS_VERSION) {
    system.localBooksDir = LOCAL_BOOKS_DIR;
    system.version = SETTINGS_VERSION;
  }
  const view = normalizeView(under(viewDefaults(options.cjk ?? isCjkSystemLanguage()), source.globalViewSettings));
  view.verticalMarginPercent = verticalMargin(view.verticalMarginPercent);
  return {
    ...system,
    globalReadSettings: under(READ_DEFAULTS, source.globalReadSettings),
    globalViewSettings: view,
    globalPdfViewSettings: under(PDF_VIEW_DEFAULTS, source.globalPdfViewSettings),
  } as AppSettings;
}

export async function loadSettings(db: string, options: SettingsOptions = {}): Promise<AppSettings> {
  const stored = await loadSettingsRecords(db);
  if (stored === undefined) {
    const settings = defaultSettings(options);
    await saveSettingsRecords(db, settings);
    return settings;
  }
  return mergeSettings(stored, options);
}

/** The settings `loadSettings` would answer, without storing the defaults. */
export async function readSettings(db: string, options: SettingsOptions = {}): Promise<AppSettings> {
  const stored = await loadSettingsRecords(db);
  return stored === undefined ? defaultSettings(options) : mergeSettings(stored, options);
}

export function saveSettings(db: string, settings: AppSettings): Promise<void> {
  return saveSettingsRecords(db, settings);
}
