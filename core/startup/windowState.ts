import { useEffect, useState } from 'react';
import { currentWindow, invoke, isDesktopHost } from '@/core/bridge';
import { runStartupStep } from './steps.ts';

export interface WindowState {
  platform: string;
  effects: boolean;
  generation: number;
}

export interface WindowFlags {
  fullscreen: boolean;
  maximized: boolean;
  focused: boolean;
}

const logFailure = (what: string) => (error: unknown) => console.error(`${what} failed`, error);

// Asked once per document, as soon as the app draws: the answer is not kept
// waiting behind the first page's code and its first render.
let windowState: Promise<WindowState> | null = null;

export function requestWindowState(): Promise<WindowState> | null {
  if (!isDesktopHost()) return null;
  return (windowState ??= runStartupStep('window.state', () => invoke<WindowState>('desktop_window_state')));
}

export function useWindowState(): WindowState | null {
  const [state, setState] = useState<WindowState | null>(null);
  useEffect(() => {
    const request = requestWindowState();
    if (!request) return;
    let live = true;
    request.then((value) => live && setState(value)).catch(logFailure('desktop_window_state'));
    return () => {
      live = false;
    };
  }, []);
  return state;
}

// The framework sends no window events: the document's resize, focus and
// blur are the triggers, each followed by a fresh query.
export function useWindowFlags(enabled: boolean): WindowFlags {
  const [flags, setFlags] = useState<WindowFlags>({ fullscreen: false, maximized: false, focused: true });
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const query = () => {
      Promise.all([currentWindow.isFullscreen(), currentWindow.isMaximized(), currentWindow.isFocused()])
        .then(([fullscreen, maximized, focused]) => live && setFlags({ fullscreen, maximized, focused }))
        .catch(logFailure('window query'));
    };
    query();
    window.addEventListener('resize', query);
    window.addEventListener('focus', query);
    window.addEventListener('blur', query);
    return () => {
      live = false;
      window.removeEventListener('resize', query);
      window.removeEventListener('focus', query);
      window.removeEventListener('blur', query);
    };
  }, [enabled]);
  return flags;
}

export { logFailure };
