// Covers and the small pictures the shelf and account pages share.
export { BookCover } from './BookCover.tsx';
export { CoverResourceCache, sharedCoverCache, type CoverResource } from './CoverResourceCache.ts';
export { ScrollerContext, useLazyVisible } from './lazyVisible.ts';
export { setLocalCoverSource, useBookCoverImgSrc, type LocalCoverSource } from './useBookCoverImgSrc.ts';
export { Spinner } from './Spinner.tsx';
export { AppLogo } from './AppLogo.tsx';
export { NoSearchResultImage } from './NoSearchResultImage.tsx';
export { UserAvatar, normaliseAvatarAddress } from './UserAvatar.tsx';
export { useRemoteImage } from './useRemoteImage.ts';
export { ServiceImage, type ServiceImageProps } from './ServiceImage.tsx';
