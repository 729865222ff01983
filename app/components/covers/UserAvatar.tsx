// A person's avatar: the page fetches managed addresses itself; a person
// outline stands in while there is none or it fails.
import { useState } from 'react';
import { useRemoteImage } from './useRemoteImage.ts';
import { Icon } from '@/core/icons';

/** Trimmed, and taken over https when it has no scheme ("//host/…") or plain http. */
export function normaliseAvatarAddress(address: string | null | undefined): string {
  const trimmed = (address ?? '').trim();
  if (trimmed.startsWith('//')) return `https:${trimmed}`;
  if (/^http:\/\//i.test(trimmed)) return `https://${trimmed.slice(7)}`;
  return trimmed;
}

export interface UserAvatarProps {
  src?: string | null;
  size?: number;
  className?: string;
}

export function UserAvatar({ src, size = 40, className }: UserAvatarProps) {
  const address = normaliseAvatarAddress(src);
  const image = useRemoteImage(address || null);
  const [broken, setBroken] = useState('');
  const shown = image.src && !image.failed && broken !== image.src ? image.src : '';
  return (
    <span className={`user-avatar ${className ?? ''}`} style={{ width: size, height: size }} data-testid="user-avatar">
      {shown ? (
        <img src={shown} alt="" width={size} height={size} onError={() => setBroken(shown)} />
      ) : (
        <Icon name="person" size={size} data-testid="user-avatar-fallback" />
      )}
    </span>
  );
}
