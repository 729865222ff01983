// The layout section's defaults, which its reset button restores.
import type { ViewSettings } from './viewSettings.ts';

export const LAYOUT_DEFAULTS: ViewSettings = {
  verticalMarginPercent: 5,
  gapPercentSingle: 5,
  gapPercentDouble: 5,
  gapPercentScroll: 5,
  paragraphMargin: 1,
  lineHeight: 1.6,
  letterSpacing: 0,
  fontWeight: 400,
  writingMode: 'auto',
  overrideFont: true,
  overrideLayout: false,
};

export function layoutDiffersFromDefaults(view: ViewSettings): boolean {
  return Object.entries(LAYOUT_DEFAULTS).some(([key, value]) => (view[key] ?? value) !== value);
}
