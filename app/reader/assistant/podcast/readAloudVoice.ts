// The book's read-aloud voice as the podcast dialog uses it: its ids pick the
// default voices, its language leads the output languages.
import { findPodcastVoice, useTTSVoiceListStore, type PodcastVoiceOption } from '@/tts/voices';
import { useBookDataStore } from '../../store/bookData.ts';
import { usePickerStore } from '../../tts/picker/pickerStore.ts';

export function readAloudVoice(bookKey: string, voices: readonly PodcastVoiceOption[]): { ids: string[]; lang?: string } {
  const picked = usePickerStore.getState().books[bookKey]?.voice;
  const configured = useBookDataStore.getState().booksData[bookKey]?.config?.ttsVoiceId as string | undefined;
  const ids = [...new Set([picked?.voiceId, picked?.id, picked?.voiceEngine, configured].filter((id): id is string => !!id))];
  const option = ids.map((id) => findPodcastVoice(voices, id)).find((o) => !!o);
  const system = configured ? useTTSVoiceListStore.getState().webVoices.find((v) => v.voiceURI === configured || v.name === configured) : undefined;
  return { ids, lang: picked?.lang || option?.lang || system?.lang };
}
