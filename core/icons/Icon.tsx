import { draw, type DrawProps } from './draw.tsx';
import { ICONS, type IconName } from './table.ts';

export interface IconProps extends DrawProps {
  name: IconName;
}

/** The drawing of a named icon, in the current text colour. */
export function Icon({ name, ...props }: IconProps) {
  return draw(name, ICONS[name], props);
}
