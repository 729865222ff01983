// A change of interface language, and the voice-list caches it clears. The
// speech features register their caches here once they are loaded; before
// that there is nothing to clear.
import { i18n } from '@/core/i18n';

const clearers = new Set<() => void>();

export function registerVoiceCacheClearer(clear: () => void): () => void {
  clearers.add(clear);
  return () => clearers.delete(clear);
}

export async function changeInterfaceLanguage(code: string): Promise<void> {
  await i18n.changeLanguage(code);
  for (const clear of clearers) {
    try {
      clear();
    } catch (error) {
      console.warn('voice cache clear failed', error);
    }
  }
}

export const LANGUAGE_CHOICES = [
  { code: 'en', label: 'English' },
  { code: 'es', label: 'Español' },
  { code: 'fr', label: 'Français' },
  { code: 'ja', label: '日本語' },
  { code: 'ko', label: '한국어' },
  { code: 'zh-CN', label: '中文（简体）' },
  { code: 'zh-TW', label: '中文（繁体）' },
  { code: 'hi', label: 'हिन्दी' },
  { code: 'ru', label: 'Русский' },
] as const;
