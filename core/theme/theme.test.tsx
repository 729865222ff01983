// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { getCache, setCache, styleThemes, themeCode, ThemeContextProvider, useReaderContentTheme, useTheme } from './index.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('palettes', () => {
  test('derived light and dark colours follow the colour operations', () => {
    expect(themeCode('sepia', false).palette).toMatchObject({
      'base-100': '#f1e8d0',
      'base-content': '#5b4636',
      primary: '#008b8b',
      'base-200': '#ebdebc',
    });
    const dark = themeCode('nord', true).palette;
    expect(dark['base-200']).toBe('#39404f');
    expect(dark).not.toHaveProperty('secondary');
  });

  test('the default theme keeps its fixed greys; an unknown name is the default', () => {
    expect(themeCode('default', true).palette).toMatchObject({ 'base-200': '#18181B', '--c-950': '#FAFAFA' });
    expect(themeCode('nope', false)).toEqual(themeCode('default', false));
  });

  test('one block per theme and mode plus light and dark', () => {
    expect(Object.keys(styleThemes())).toHaveLength(20);
  });
});

describe('theme provider', () => {
  let dark = false;
  const listeners = new Set<() => void>();
  let container: HTMLDivElement;
  let root: ReturnType<typeof createRoot>;
  let theme: ReturnType<typeof useTheme> & ReturnType<typeof useReaderContentTheme>;

  function Probe() {
    theme = { ...useTheme(), ...useReaderContentTheme() };
    return null;
  }

  beforeEach(async () => {
    localStorage.clear();
    window.matchMedia = vi.fn((query: string) => ({
      get matches() {
        return query.includes('dark') && dark;
      },
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    })) as never;
    container = document.createElement('div');
    root = createRoot(container);
  });
  afterEach(async () => {
    await act(async () => root.unmount());
    dark = false;
  });

  const mount = () => act(async () => root.render(<ThemeContextProvider><Probe /></ThemeContextProvider>));

  test('auto mode follows the system without a reload', async () => {
    await mount();
    expect(document.documentElement.dataset.theme).toBe('default-light');
    dark = true;
    await act(async () => listeners.forEach((listener) => listener()));
    expect(document.documentElement.dataset.theme).toBe('default-dark');
    expect(theme.isDarkMode).toBe(true);
  });

  test('stored preferences are read, unknown reader themes are refused, changes are stored', async () => {
    setCache('themeMode', 'dark');
    setCache('themeColor', 'sepia');
    await mount();
    expect(theme.themeMode).toBe('dark');
    expect(theme.readerThemeColor).toBe('sepia');
    await act(async () => theme.updateThemeColor('purple'));
    expect(theme.readerThemeColor).toBe('sepia');
    await act(async () => theme.updateThemeColor('nord'));
    await act(async () => theme.updateThemeMode('light'));
    expect(getCache('readerThemeColor')).toBe('nord');
    expect(getCache('themeMode')).toBe('light');
    expect(theme.themeColor).toBe('default');
  });

  test('hooks outside the provider say so', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(act(async () => root.render(<Probe />))).rejects.toThrow(/within ThemeContextProvider/);
    spy.mockRestore();
  });
});
