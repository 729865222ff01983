export { TxtToEpubConverter, buildTxtChapterMap, type ConversionRequest, type ConversionResult, type ConverterOptions } from './converter.ts';
export { UNREADABLE_ENCODING, decodeText, type DecodeLog } from './encoding.ts';
export { twoLetterLanguage } from './language/index.ts';
