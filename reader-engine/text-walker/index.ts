export { collectTextNodes, textWalker, textPositionInRange } from './text-walker.ts';
export type { MakeRange, NodeFilterFn, TextConsumer, TextPosition } from './text-walker.ts';
