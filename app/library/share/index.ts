// Sharing shelf books: the panel, the disclaimer before it, and the link rules.
export { SharePanel, useShareDisclaimer, DISCLAIMER_FLAG, type SharePanelProps } from './SharePanel.tsx';
export { checkBooks, createShare, shareIds, uploadMissing, type ShareDeps } from './share-flow.ts';
export { requestShare, ShareHost } from './host.tsx';
