import type { CSSProperties } from 'react';
import { ICONS, isPicture, type IconName } from './table.ts';
import './icons.css';

export interface IconProps {
  name: IconName;
  /** A number of pixels or a CSS length; react-icons' context size (or 1em) when left out. */
  size?: number | string;
  className?: string;
  /** A fixed colour; the current text colour when left out. */
  color?: string;
  style?: CSSProperties;
  /** Given, the icon is announced with it; else it is hidden from assistive technology. */
  title?: string;
  'data-testid'?: string;
}

/** The drawing of a named icon, in the current text colour. */
export function Icon({ name, size, className, color, style, title, 'data-testid': testId }: IconProps) {
  const drawing = ICONS[name];
  const shared = { className, style, 'data-icon': name, 'data-testid': testId, 'aria-hidden': title ? undefined : true };
  if (isPicture(drawing)) {
    const sized = size === undefined ? style : { width: size, height: size, ...style };
    return <img src={drawing.src} alt={title ?? ''} {...shared} style={sized} />;
  }
  const Drawing = drawing;
  return <Drawing size={size} color={color} title={title} role={title ? 'img' : undefined} {...shared} />;
}
