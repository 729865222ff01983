import { Paginator } from './paginator.ts';

export { Paginator };
export type { Anchor, GoToTarget } from './paginator.ts';
export { rewriteCSS } from './css.ts';

if (!customElements.get('vox-paginator')) customElements.define('vox-paginator', Paginator);
