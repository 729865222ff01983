import { FixedLayout } from './fixed-layout.ts';

export { FixedLayout };
export type { FixedTarget } from './fixed-layout.ts';
export { createPageFrame, readPageSource, shadowView, showInFrame, type PageSource, type ZoomHook } from './page-frame.ts';
export { buildSpreads, spreadOf, type Side, type Spread } from './spreads.ts';
export { spreadScale, parseZoom, type PageSize, type Zoom } from './scale.ts';
export { FALLBACK_PAGE, parseViewport } from './page-size.ts';

if (!customElements.get('vox-fxl')) customElements.define('vox-fxl', FixedLayout);
