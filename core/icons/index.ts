// The icons: one table from name to drawing, and the component that draws one.
export { Icon, type IconProps } from './Icon.tsx';
export { ICONS, isIconName, type IconName } from './table.ts';
