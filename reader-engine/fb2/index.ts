export { makeFB2 } from './fb2.ts';
