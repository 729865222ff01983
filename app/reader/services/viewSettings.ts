// The reader's view settings as the renderer needs them: gaps limited to what
// the drawer offers, the layout mode and the geometry the page draws around it.
export type ViewSettings = Record<string, unknown>;
export type LayoutMode = 'scroll' | 'single' | 'double';

export const GAP_MAX = 20;
export const DEFAULT_GAP = 5;
const DEFAULT_VERTICAL_MARGIN = 5;
export const DOUBLE_GAP_LIMIT = 5;

const GAP_FIELDS: Record<LayoutMode, string> = {
  scroll: 'gapPercentScroll',
  single: 'gapPercentSingle',
  double: 'gapPercentDouble',
};

const finite = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));

export function layoutModeOf(view: ViewSettings): LayoutMode {
  if (view.scrolled) return 'scroll';
  return Number(view.maxColumnCount) === 1 ? 'single' : 'double';
}

export const gapFieldOf = (mode: LayoutMode) => GAP_FIELDS[mode];

/** A mode's own gap, else the legacy single gap, else the default; always 0..20. */
export function gapPercentOf(view: ViewSettings, mode: LayoutMode = layoutModeOf(view)): number {
  const value = finite(view[GAP_FIELDS[mode]]) ?? finite(view.gapPercent) ?? DEFAULT_GAP;
  return clamp(value, 0, GAP_MAX);
}

export function verticalMarginOf(view: ViewSettings): number {
  const value = finite(view.verticalMarginPercent);
  return value === null ? DEFAULT_VERTICAL_MARGIN : clamp(value, 0, GAP_MAX);
}

/** Every mode's gap written out and the vertical margin limited, as the settings load. */
export function normalizeViewSettings<T extends ViewSettings>(view: T): T {
  const out: ViewSettings = { ...view };
  for (const mode of Object.keys(GAP_FIELDS) as LayoutMode[]) out[GAP_FIELDS[mode]] = gapPercentOf(view, mode);
  out.verticalMarginPercent = verticalMarginOf(view);
  return out as T;
}

/** The renderer's `gap` attribute, in percent. */
export function rendererGapPercent(view: ViewSettings): number {
  const mode = layoutModeOf(view);
  const g = gapPercentOf(view, mode);
  if (mode === 'scroll') return g;
  if (mode === 'single') return g / (1 + g / 100);
  return Math.min(g, DOUBLE_GAP_LIMIT);
}

/** The page-turn zones and the side padding around the view, in pixels. */
export function contentGeometry(view: ViewSettings, windowWidth: number): { gapPx: number; sidePaddingPx: number; sidePaddingPercent: number } {
  const mode = layoutModeOf(view);
  const g = gapPercentOf(view, mode);
  const sidePaddingPercent = mode === 'double' ? Math.max(0, g - DOUBLE_GAP_LIMIT) : 0;
  return { gapPx: (g * windowWidth) / 100, sidePaddingPx: (sidePaddingPercent * windowWidth) / 100, sidePaddingPercent };
}

export function maxInlineSizeOf(view: ViewSettings): string {
  const paginatedColumns = !view.scrolled && Number(view.maxColumnCount) > 1;
  return paginatedColumns ? 'auto' : '9999px';
}

export function zoomAttributeOf(view: ViewSettings): string {
  const zoom = finite(view.zoomLevel) ?? 100;
  return zoom === 100 ? 'fit-page' : String(zoom / 100);
}

/** The renderer attributes of opening step 4 (and of a layout change). */
export function rendererAttributes(view: ViewSettings, fixedLayout: boolean): Record<string, string | null> {
  return {
    animated: view.animated ? '' : null,
    zoom: fixedLayout ? zoomAttributeOf(view) : null,
    flow: view.scrolled ? 'scrolled' : 'paginated',
    'margin-percent': String(verticalMarginOf(view)),
    gap: `${rendererGapPercent(view)}%`,
    'max-column-count': String(Number(view.maxColumnCount) === 1 ? 1 : 2),
    'max-inline-size': maxInlineSizeOf(view),
    'max-block-size': `${finite(view.maxBlockSize) ?? 1440}px`,
  };
}

export interface EffectiveViewInput {
  globalViewSettings: ViewSettings;
  globalPdfViewSettings?: ViewSettings;
  bookViewSettings?: ViewSettings | null;
  bookPdfViewSettings?: ViewSettings | null;
  isGlobal: boolean;
  isPDF: boolean;
}

const PDF_DEFAULTS: ViewSettings = { scrolled: true, maxColumnCount: 1 };

/** What a book is shown with: global or its own settings, a PDF's mode from the PDF settings. */
export function effectiveViewSettings(input: EffectiveViewInput): ViewSettings {
  const base = input.isGlobal ? input.globalViewSettings : structuredClone(input.bookViewSettings ?? input.globalViewSettings);
  const view = normalizeViewSettings({ ...base });
  if (!input.isPDF) return view;
  const pdf = { ...PDF_DEFAULTS, ...(input.globalPdfViewSettings ?? {}), ...(input.isGlobal ? {} : (input.bookPdfViewSettings ?? {})) };
  return { ...view, scrolled: !!pdf.scrolled, maxColumnCount: Number(pdf.maxColumnCount) === 2 ? 2 : 1, zoomLevel: 100 };
}

const LAYOUT_KEYS = ['scrolled', 'maxColumnCount', 'maxInlineSize', 'maxBlockSize', 'marginPx', 'verticalMarginPercent', 'zoomLevel'];

export type RestyleKind = 'gap' | 'layout' | 'styles';

/** How much of the renderer a change touches. */
export function restyleKindOf(change: ViewSettings): RestyleKind {
  const keys = Object.keys(change);
  if (keys.length > 0 && keys.every((k) => Object.values(GAP_FIELDS).includes(k))) return 'gap';
  if (keys.some((k) => LAYOUT_KEYS.includes(k))) return 'layout';
  return 'styles';
}
