// Small shared helpers of the front end.
export { sanitizeFileName } from './file-name.ts';
export { getPlatform, systemLanguage, isCjkSystemLanguage, preferredLocaleFor, type PlatformName } from './platform.ts';
export { isUrl, truncateText, sortByKey, fileFormatForType, type BookFileFormat } from './text.ts';
export { getVisitorId, storedId } from './visitor.ts';
export { formatDateByLocale, formatLogTime } from './date.ts';
export { createTextSegmenter, type Granularity, type MakeRange } from './segmenter.ts';
export { safeGetRangeByCFI, safeGetCFI, isRangeCFI, type CfiView, type CfiContents } from './cfi.ts';
export { copyText } from './clipboard.ts';
export { bookSourceUrl, type BookSource } from './links.ts';
export { shortHash } from './digest.ts';
export { normalizeId, sameId } from './ids.ts';
export { useViewportSize, scaleForViewport } from './viewport.ts';
export { LottieAnimation, type LottieHandle, type LottieAnimationProps } from './lottie.tsx';
export { lazyLoaded, type PreloadedComponent } from './lazyLoaded.tsx';
