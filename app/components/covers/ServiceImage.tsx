// A picture from a service answer (a cover, a portrait): loaded only from the
// service's hosts through the page's own checked fetch; the fallback stands
// in while it loads, when it fails, and for any other address.
import { useState, type ImgHTMLAttributes, type ReactNode } from 'react';
import { useRemoteImage } from './useRemoteImage.ts';

export interface ServiceImageProps extends Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> {
  address: string | null | undefined;
  fallback?: ReactNode;
}

export function ServiceImage({ address, fallback = null, alt = '', ...rest }: ServiceImageProps) {
  const image = useRemoteImage(address || null);
  const [broken, setBroken] = useState('');
  if (!image.src || image.failed || broken === image.src) return <>{fallback}</>;
  return <img {...rest} src={image.src} alt={alt} onError={() => setBroken(image.src)} />;
}
