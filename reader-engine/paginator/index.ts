import { Paginator } from './paginator.ts';

export { Paginator };
export type { Anchor, GoToTarget } from './paginator.ts';
export { rewriteCSS } from './css.ts';
export { createStyle, styleNonce } from './nonce.ts';
export { isLocal, markupOf, fetchLocalMarkup, type SectionSource } from './source.ts';
export { frameSandbox, markupType, TRUSTED_SANDBOX, UNTRUSTED_SANDBOX } from './frame-trust.ts';

if (!customElements.get('vox-paginator')) customElements.define('vox-paginator', Paginator);
