import type { IconType } from 'react-icons';

/** A picture of ours, served from public/. */
export interface Picture {
  src: string;
}

export type Drawing = IconType | Picture;
