// The window's own title bar, drawn by the frame before any page's code has
// come: kept apart so the start code carries these four and not the table.
import { VscChromeClose, VscChromeMaximize, VscChromeMinimize, VscChromeRestore } from 'react-icons/vsc';
import { draw, type DrawProps } from '../draw.tsx';
import type { Drawing } from '../drawing.ts';

export const WINDOW_ICONS = {
  'window-minimize': VscChromeMinimize,
  'window-maximize': VscChromeMaximize,
  'window-restore': VscChromeRestore,
  'window-close': VscChromeClose,
} satisfies Record<string, Drawing>;

export type WindowIconName = keyof typeof WINDOW_ICONS;

/** A title bar icon, drawn as `Icon` draws it, without the rest of the table. */
export function WindowIcon({ name, ...props }: DrawProps & { name: WindowIconName }) {
  return draw(name, WINDOW_ICONS[name], props);
}
