export { TxtToEpubConverter, buildTxtChapterMap, type ConversionRequest, type ConversionResult } from './converter.ts';
