// The values a setting has until the reader changes it.
import { LOCAL_BOOKS_DIR } from './paths.ts';

type Values = Record<string, unknown>;

export const SETTINGS_VERSION = 1;

export const SYSTEM_DEFAULTS: Values = {
  version: SETTINGS_VERSION,
  localBooksDir: LOCAL_BOOKS_DIR,
  autoUpload: true,
  autoCheckUpdates: true,
  screenWakeLock: true,
  lastSyncedAtBooks: 0,
  lastSyncedAtConfigs: 0,
  lastSyncedAtNotes: 0,
  lastUpdatedAtGlobalSettings: {},
};

export const READ_DEFAULTS: Values = {
  sideBarWidth: '15%',
  autohideCursor: true,
  translateTargetLang: 'EN',
  readerAIDrawerPinned: false,
  readerNotesDrawerPinned: false,
  highlightStyle: 'highlight',
  highlightStyles: { highlight: 'yellow', underline: 'green', squiggly: 'blue' },
};

const LAYOUT: Values = {
  marginPx: 60,
  verticalMarginPercent: 5,
  gapPercentSingle: 5,
  gapPercentDouble: 5,
  gapPercentScroll: 5,
  scrolled: false,
  disableClick: true,
  maxColumnCount: 2,
  maxInlineSize: 720,
  maxBlockSize: 1440,
  animated: false,
  writingMode: 'auto',
  vertical: false,
};

const APPEARANCE: Values = {
  zoomLevel: 100,
  paragraphMargin: 1,
  lineHeight: 1.6,
  wordSpacing: 0,
  letterSpacing: 0,
  textIndent: 0,
  fullJustification: true,
  hyphenation: true,
  invert: false,
  theme: 'light',
  readerThemeColor: 'default',
  overrideFont: true,
  overrideLayout: false,
  userStylesheet: '',
};

const FONTS: Values = {
  serifFont: 'Bitter',
  sansSerifFont: 'Roboto',
  monospaceFont: 'Consolas',
  defaultFont: 'Serif',
  defaultFontSize: 16,
  minimumFontSize: 8,
  fontWeight: 400,
};

// The desktop page never takes the phone layout's defaults.
const CJK: Values = { fullJustification: true, textIndent: 2 };
const SIDE_BAR: Values = { sideBarTab: 'toc' };
const SPEECH: Values = { ttsConfigs: { ssmlRulesName: [], menuBarSubtitleEnabled: true } };

export function viewDefaults(cjk: boolean): Values {
  return { ...LAYOUT, ...APPEARANCE, ...FONTS, ...(cjk ? CJK : {}), ...SIDE_BAR, ...SPEECH };
}

export const PDF_VIEW_DEFAULTS: Values = { scrolled: true, maxColumnCount: 1 };

export const SEARCH_DEFAULTS: Values = { scope: 'book', matchCase: false, matchWholeWords: false, matchDiacritics: false };

export const VERTICAL_MARGIN_MAX = 20;

export const SUPPORTED_BOOK_EXTENSIONS = ['epub', 'mobi', 'azw', 'azw3', 'fb2', 'cbz', 'pdf', 'txt', 'docx', 'md'] as const;

/** The file picker's accept list. */
export const FILE_ACCEPT_FORMATS = SUPPORTED_BOOK_EXTENSIONS.map((ext) => `.${ext}`).join(', ');
