// Sharing shelf books: the request and host of the flow, and the link rules.
export { checkBooks, createShare, shareIds, uploadMissing, type ShareDeps } from './share-flow.ts';
export { requestShare, ShareHost } from './host.tsx';
