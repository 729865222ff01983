import type { CSSProperties } from 'react';
import type { Drawing, Picture } from './drawing.ts';
import './icons.css';

export interface DrawProps {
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

const isPicture = (drawing: Drawing): drawing is Picture => typeof drawing === 'object';

export function draw(name: string, drawing: Drawing, { size, className, color, style, title, 'data-testid': testId }: DrawProps) {
  const shared = { className, style, 'data-icon': name, 'data-testid': testId, 'aria-hidden': title ? undefined : true };
  if (isPicture(drawing)) {
    const sized = size === undefined ? style : { width: size, height: size, ...style };
    return <img src={drawing.src} alt={title ?? ''} {...shared} style={sized} />;
  }
  const Drawing = drawing;
  return <Drawing size={size} color={color} title={title} role={title ? 'img' : undefined} {...shared} />;
}
