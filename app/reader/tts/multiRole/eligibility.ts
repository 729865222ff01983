// Whether the open book can be read with a voice per role: multi-role is on,
// the service names languages and the book reads like a novel in one of them.
import { getCache, setCache } from '@/core/theme';
import { useMultiRoleConfigStore } from '@/tts/multiRole';
import { isNovelBook } from '../../services/novel.ts';
import { useBookDataStore } from '../../store/bookData.ts';
import { useTTSStore } from '../../store/tts.ts';
import { ELIGIBILITY_CACHE_KEY as CACHE_KEY, eligibilityKey } from '../panel/keys.ts';


export async function refreshMultiRoleEligibility(bookKey: string): Promise<boolean> {
  const config = useMultiRoleConfigStore.getState();
  if (!config.enabled || config.supportedLanguages.length === 0) {
    config.setIsBookEligible(false);
    return false;
  }
  const bookLang = useTTSStore.getState().bookLangs[bookKey] ?? '';
  const key = eligibilityKey('multiRole', bookKey, config.supportedLanguages, bookLang);
  const cached = getCache<Record<string, boolean>>(CACHE_KEY)?.[key];
  let eligible: boolean;
  if (typeof cached === 'boolean') eligible = cached;
  else {
    eligible = await isNovelBook(useBookDataStore.getState().getBookData(bookKey), { supportedLanguages: config.supportedLanguages, bookLanguage: bookLang });
    setCache(CACHE_KEY, { ...(getCache<Record<string, boolean>>(CACHE_KEY) ?? {}), [key]: eligible });
  }
  useMultiRoleConfigStore.getState().setIsBookEligible(eligible);
  return eligible;
}
