import daisyui from 'daisyui';
import type { Config } from 'tailwindcss';
import { styleThemes } from './core/theme/themes.ts';

// daisyUI takes its own colour names; our extra keys become CSS variables.
const DAISY_COLOURS = new Set(['primary', 'secondary', 'accent', 'neutral', 'neutral-content', 'base-100', 'base-200', 'base-300', 'base-content']);

const themes = Object.entries(styleThemes()).map(([name, palette]) => ({
  [name]: Object.fromEntries(
    Object.entries(palette).map(([key, value]) => [DAISY_COLOURS.has(key) || key.startsWith('--') ? key : `--${key}`, value]),
  ),
}));

export default {
  content: ['./index.html', './app/**/*.{ts,tsx}', './core/**/*.{ts,tsx}'],
  theme: { extend: {} },
  plugins: [daisyui],
  daisyui: { themes, logs: false },
} satisfies Config & { daisyui: unknown };
