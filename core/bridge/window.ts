// Operations on the main window. The framework sends no window events, so
// resize and focus changes come from the document and are re-queried.
import { invoke } from './invoke.ts';

const label = 'main';

export type WindowTheme = 'light' | 'dark' | null;

export const currentWindow = {
  label,
  isFullscreen: () => invoke<boolean>('window:is_fullscreen', { label }),
  isMaximized: () => invoke<boolean>('window:is_maximized', { label }),
  isFocused: () => invoke<boolean>('window:is_focused', { label }),
  setFullscreen: (value: boolean) => invoke<void>('window:set_fullscreen', { label, value }),
  setTheme: (value: WindowTheme) => invoke<void>('window:set_theme', { label, value }),
  startDragging: () => invoke<void>('window:start_dragging', { label }),
  toggleMaximize: () => invoke<void>('window:toggle_maximize', { label }),
  minimize: () => invoke<void>('window:minimize', { label }),
  close: () => invoke<void>('window:close', { label }),

  /** Calls the handler with the window's state after every document resize. */
  onResized(handler: (state: { fullscreen: boolean; maximized: boolean }) => void): () => void {
    const listener = () => {
      void Promise.all([currentWindow.isFullscreen(), currentWindow.isMaximized()])
        .then(([fullscreen, maximized]) => handler({ fullscreen, maximized }))
        .catch(() => {});
    };
    window.addEventListener('resize', listener);
    return () => window.removeEventListener('resize', listener);
  },

  onFocusChanged(handler: (focused: boolean) => void): () => void {
    const listener = () => {
      void currentWindow.isFocused().then(handler).catch(() => {});
    };
    window.addEventListener('focus', listener);
    window.addEventListener('blur', listener);
    return () => {
      window.removeEventListener('focus', listener);
      window.removeEventListener('blur', listener);
    };
  },
};
