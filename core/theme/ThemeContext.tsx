import { createContext, useCallback, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { getCache, setCache } from './localCache.ts';
import { isThemeName, themeCode, type ThemeCode, type ThemeName } from './themes.ts';

export type ThemeMode = 'auto' | 'light' | 'dark';

interface ThemeContextValue {
  themeMode: ThemeMode;
  isDarkMode: boolean;
  themeColor: 'default';
  themeCode: ThemeCode;
  readerThemeColor: ThemeName;
  readerThemeCode: ThemeCode;
  updateThemeMode(mode: ThemeMode): void;
  updateThemeColor(name: string): void;
  updateAppTheme(key: string): void;
  updateReaderThemeColor(name: string): void;
  syncReaderThemeColor(name: string): void;
}

const ThemeContext = createContext<ThemeContextValue | null>(null);

const DARK_QUERY = '(prefers-color-scheme: dark)';

function subscribeSystemDark(onChange: () => void): () => void {
  const query = window.matchMedia?.(DARK_QUERY);
  query?.addEventListener('change', onChange);
  return () => query?.removeEventListener('change', onChange);
}

const systemDark = () => window.matchMedia?.(DARK_QUERY).matches ?? false;

function initialMode(): ThemeMode {
  const stored = getCache('themeMode');
  return stored === 'light' || stored === 'dark' ? stored : 'auto';
}

function initialReaderTheme(): ThemeName {
  const stored = getCache('readerThemeColor') ?? getCache('themeColor');
  return isThemeName(stored) ? stored : 'default';
}

const isStandalone = () => window.matchMedia?.('(display-mode: standalone)').matches ?? false;

function setMetaThemeColor(colour: string | undefined): void {
  if (!colour || !isStandalone()) return;
  let meta = document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
  if (!meta) {
    meta = document.createElement('meta');
    meta.name = 'theme-color';
    document.head.appendChild(meta);
  }
  meta.content = colour;
}

export function ThemeContextProvider({ children }: { children: ReactNode }) {
  const [themeMode, setThemeMode] = useState<ThemeMode>(initialMode);
  const [readerThemeColor, setReaderThemeColor] = useState<ThemeName>(initialReaderTheme);
  const dark = useSyncExternalStore(subscribeSystemDark, systemDark, () => false);
  const isDarkMode = themeMode === 'dark' || (themeMode === 'auto' && dark);
  const appCode = useMemo(() => themeCode('default', isDarkMode), [isDarkMode]);
  const readerCode = useMemo(() => themeCode(readerThemeColor, isDarkMode), [readerThemeColor, isDarkMode]);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-theme', isDarkMode ? 'default-dark' : 'default-light');
    root.style.colorScheme = isDarkMode ? 'dark' : 'light';
    setMetaThemeColor(appCode.bg);
  }, [isDarkMode, appCode]);

  useEffect(() => setCache('themeMode', themeMode), [themeMode]);
  useEffect(() => setCache('readerThemeColor', readerThemeColor), [readerThemeColor]);

  const updateReaderThemeColor = useCallback((name: string) => {
    if (isThemeName(name)) setReaderThemeColor(name);
  }, []);
  const syncReaderThemeColor = useCallback((name: string) => {
    if (!isThemeName(name)) return;
    setReaderThemeColor(name);
    setCache('readerThemeColor', name);
  }, []);
  const updateAppTheme = useCallback((key: string) => setMetaThemeColor(appCode.palette[key]), [appCode]);

  const value = useMemo<ThemeContextValue>(
    () => ({
      themeMode,
      isDarkMode,
      themeColor: 'default',
      themeCode: appCode,
      readerThemeColor,
      readerThemeCode: readerCode,
      updateThemeMode: setThemeMode,
      updateThemeColor: updateReaderThemeColor,
      updateAppTheme,
      updateReaderThemeColor,
      syncReaderThemeColor,
    }),
    [themeMode, isDarkMode, appCode, readerThemeColor, readerCode, updateReaderThemeColor, updateAppTheme, syncReaderThemeColor],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme() {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('useTheme must be used within ThemeContextProvider');
  const { themeMode, isDarkMode, themeColor, themeCode: code, updateThemeMode, updateThemeColor, updateAppTheme } = context;
  return { themeMode, isDarkMode, themeColor, themeCode: code, updateThemeMode, updateThemeColor, updateAppTheme };
}

export function useReaderContentTheme() {
  const context = useContext(ThemeContext);
  if (!context) throw new Error('useReaderContentTheme must be used within ThemeContextProvider');
  const { readerThemeColor, readerThemeCode, isDarkMode, updateReaderThemeColor, syncReaderThemeColor } = context;
  return { readerThemeColor, readerThemeCode, isDarkMode, updateReaderThemeColor, syncReaderThemeColor };
}
