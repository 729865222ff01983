// Choosing a font family in the drawer: a table font that is not stored is
// activated first; a failed activation keeps the font shown before.
import { useFontsStore } from '../store/fonts.ts';
import type { ReaderEnv } from './env.ts';
import { applyViewSettingsChange } from './settingsApply.ts';

export async function chooseFontFamily(env: ReaderEnv, bookKey: string, family: string): Promise<boolean> {
  const fonts = useFontsStore.getState();
  if (fonts.entry(family)) {
    const state = fonts.states[family];
    if (state?.activation !== 'ready' && !(await fonts.activate(family))) return false;
  }
  applyViewSettingsChange(env, bookKey, { defaultFont: 'Serif', serifFont: family, overrideFont: true });
  return true;
}
