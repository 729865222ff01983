// The speech voices the reader marked or used last, in a settings file.
import { isIdentityChangedError } from './errors.ts';
import type { AppFileSystem } from './file-system.ts';

export interface VoicePreferences {
  favorites: unknown[];
  recent: unknown[];
}

const FILE = 'voice-preferences.json';
const BASE = 'Settings';

const listOf = (value: unknown) => (Array.isArray(value) ? value : []);

export async function loadVoicePreferences(fs: AppFileSystem): Promise<VoicePreferences> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(await fs.readFile(FILE, BASE, 'text'));
  } catch (error) {
    if (isIdentityChangedError(error)) throw error;
    const empty = { favorites: [], recent: [] };
    await saveVoicePreferences(fs, empty);
    return empty;
  }
  const prefs = parsed as Partial<VoicePreferences> | null;
  return { favorites: listOf(prefs?.favorites), recent: listOf(prefs?.recent) };
}

export function saveVoicePreferences(fs: AppFileSystem, prefs: VoicePreferences): Promise<void> {
  return fs.writeFile(FILE, BASE, JSON.stringify({ favorites: listOf(prefs.favorites), recent: listOf(prefs.recent) }));
}
