import tinycolor from 'tinycolor2';

export type ThemeName = 'default' | 'gray' | 'sepia' | 'grass' | 'cherry' | 'sky' | 'solarized' | 'gruvbox' | 'nord';
export type Palette = Record<string, string>;

interface Base {
  bg: string;
  fg: string;
  primary: string;
}

export interface ThemeCode extends Base {
  palette: Palette;
}

export interface ThemeDefinition {
  name: ThemeName;
  label: string;
  light: Base;
  dark: Base;
}

const base = (bg: string, fg: string, primary: string): Base => ({ bg, fg, primary });

const definitions: Array<[ThemeName, Base, Base]> = [
  ['default', base('#ffffff', '#131316', '#6B79FB'), base('#09090B', '#ffffff', '#6B79FB')],
  ['gray', base('#e0e0e0', '#222222', '#4488cc'), base('#444444', '#c6c6c6', '#88ccee')],
  ['sepia', base('#f1e8d0', '#5b4636', '#008b8b'), base('#342e25', '#ffd595', '#48d1cc')],
  ['grass', base('#d7dbbd', '#232c16', '#177b4d'), base('#333627', '#d8deba', '#a6d608')],
  ['cherry', base('#f0d1d5', '#4e1609', '#de3838'), base('#462f32', '#e5c4c8', '#ff646e')],
  ['sky', base('#cedef5', '#262d48', '#2d53e5'), base('#282e47', '#babee1', '#ff646e')],
  ['solarized', base('#fdf6e3', '#586e75', '#268bd2'), base('#002b36', '#93a1a1', '#268bd2')],
  ['gruvbox', base('#fbf1c7', '#3c3836', '#076678'), base('#282828', '#ebdbb2', '#83a598')],
  ['nord', base('#eceff4', '#2e3440', '#5e81ac'), base('#2e3440', '#d8dee9', '#88c0d0')],
];

export const themeList: ThemeDefinition[] = definitions.map(([name, light, dark]) => ({
  name,
  label: `reader_theme_${name}`,
  light,
  dark,
}));

const hex = (value: ReturnType<typeof tinycolor>) => value.toHexString();
const analogous = (color: string) => hex(tinycolor(color).analogous()[1] ?? tinycolor(color));
const triad = (color: string) => hex(tinycolor(color).triad()[1] ?? tinycolor(color));

const DEFAULT_LIGHT_GREYS: Palette = {
  '--reverseBg': 'black',
  '--c-50': '#F7F7F8',
  '--c-100': '#EEEEF0',
  '--c-200': '#D8D8DF',
  '--c-300': '#B7B8C2',
  '--c-400': '#8F90A1',
  '--c-500': '#727485',
  '--c-600': '#5C5D6D',
  '--c-700': '#4B4C59',
  '--c-800': '#40414C',
  '--c-950': '#191919',
  '--b-50': '#F5F5FA',
  '--b-100': '#EBEBF3',
  '--b-200': '#FFFFFF',
  '--w-card': '#F5F5FA',
};

const DEFAULT_DARK_GREYS: Palette = {
  '--reverseBg': 'white',
  '--c-950': '#FAFAFA',
  '--c-800': '#F4F4F5',
  '--c-700': '#E4E4E7',
  '--c-600': '#D4D4D8',
  '--c-500': '#A1A1AA',
  '--c-400': '#71717A',
  '--c-300': '#52525B',
  '--c-200': '#3F3F46',
  '--c-100': '#27272A',
  '--c-50': '#18181B',
  '--b-50': '#3F3F46',
  '--b-100': '#18181B',
  '--b-200': '#09090B',
  '--w-card': '#3F3F46',
};

function defaultPalette({ bg, fg, primary }: Base, dark: boolean): Palette {
  const common = { 'base-100': bg, 'base-content': fg, primary };
  if (dark) {
    return {
      ...common,
      'base-200': '#18181B',
      'base-300': '#3F3F46',
      'base-sup': '#B3B3B3',
      neutral: '#71717A',
      'neutral-content': '#8C8C8C',
      secondary: hex(tinycolor(primary).darken(30)),
      accent: triad(primary),
      ...DEFAULT_DARK_GREYS,
    };
  }
  return {
    ...common,
    'base-200': '#F5F5FA',
    'base-300': '#EBEBF3',
    'base-sup': '#595959',
    neutral: '#8F90A1',
    'neutral-content': '#4b4c59',
    secondary: hex(tinycolor(primary).lighten(30)),
    accent: analogous(primary),
    ...DEFAULT_LIGHT_GREYS,
  };
}

function derivedPalette({ bg, fg, primary }: Base, dark: boolean): Palette {
  const common = { 'base-100': bg, 'base-content': fg, primary };
  if (dark) {
    return {
      ...common,
      'base-200': hex(tinycolor(bg).lighten(5)),
      'base-300': hex(tinycolor(bg).lighten(12)),
      neutral: hex(tinycolor(bg).lighten(15).desaturate(20)),
      'neutral-content': hex(tinycolor(fg).darken(20).desaturate(20)),
    };
  }
  return {
    ...common,
    'base-200': hex(tinycolor(bg).darken(5)),
    'base-300': hex(tinycolor(bg).darken(12)),
    neutral: hex(tinycolor(bg).darken(15).desaturate(20)),
    'neutral-content': hex(tinycolor(fg).lighten(20).desaturate(20)),
    secondary: hex(tinycolor(primary).lighten(30)),
    accent: analogous(primary),
  };
}

export function isThemeName(name: unknown): name is ThemeName {
  return typeof name === 'string' && themeList.some((theme) => theme.name === name);
}

export function themeCode(name: string, dark: boolean): ThemeCode {
  const theme = themeList.find((entry) => entry.name === name) ?? themeList[0]!;
  const colours = dark ? theme.dark : theme.light;
  const palette = theme.name === 'default' ? defaultPalette(colours, dark) : derivedPalette(colours, dark);
  return { ...colours, palette };
}

// One style block per `data-theme` value: `<name>-light`, `<name>-dark`,
// plus plain `light` and `dark` for the default theme.
export function styleThemes(): Record<string, Palette> {
  const out: Record<string, Palette> = {};
  for (const theme of themeList) {
    out[`${theme.name}-light`] = themeCode(theme.name, false).palette;
    out[`${theme.name}-dark`] = themeCode(theme.name, true).palette;
  }
  out.light = themeCode('default', false).palette;
  out.dark = themeCode('default', true).palette;
  return out;
}
