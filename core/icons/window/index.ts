// The title bar's icons alone, for the frame that draws before the pages.
export { WINDOW_ICONS, WindowIcon, type WindowIconName } from './WindowIcon.tsx';
