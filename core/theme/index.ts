export { ThemeContextProvider, useReaderContentTheme, useTheme, type ThemeMode } from './ThemeContext.tsx';
export { getCache, removeCache, setCache, setLocalCacheUser, useLocalCache } from './localCache.ts';
export { isThemeName, styleThemes, themeCode, themeList, type Palette, type ThemeCode, type ThemeName } from './themes.ts';
export { applyStyleNonce, getStyleNonce } from './nonce.ts';
export { CLASS_PREFIX } from './prefix.ts';
export { GlobalMessageBridge, WidgetAppContainer, WithAntdProvider } from './widgets.tsx';
