// "Podcast": mode, voices with previews, output language and an instruction.
import { Button, Input, Modal, Segmented } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { ServiceImage } from '@/app/components/covers';
import { Icon } from '@/core/icons';
import { useT, useUiLanguage } from '@/core/i18n';
import { PODCAST_OUTPUT_PREVIEW, type PodcastMode } from '@/core/podcasts';
import { claimAudioOutput, registerAudioOutput } from '@/tts/audioOutput';
import { findPodcastVoice, useVoicePreferenceStore, voiceLanguageOf, type PodcastVoiceOption, type TTSVoice } from '@/tts/voices';
import { usePodcastVoicesStore } from '@/app/podcast-player/voices.ts';
import { useTTSStore } from '../../store/tts.ts';
import { podcastVoiceIdOf, PodcastVoicePicker } from '../../tts/picker/PodcastVoicePicker.tsx';
import { closePodcastDialog, generatePodcast, type DialogRequest } from './actions.ts';
import { readAloudVoice } from './readAloudVoice.ts';
import { baseCode, cutInstruction, defaultVoices, INSTRUCTION_LIMIT, instructionLength, languageCodeFor, orderedLanguages, roleTitle, roleVoicesOf, type DialogVoices } from './dialogRules.ts';

/** The voice-language table's name of a base code, else the code. */
function languageLabel(code: string, t: (key: string) => string): string {
  const row = voiceLanguageOf(code);
  return row ? t(row.nameKey) : code;
}

function usePreview() {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [sample, setSample] = useState<{ id: string; progress: number } | null>(null);
  useEffect(() => {
    const stop = () => {
      audio.current?.pause();
      setSample(null);
    };
    const unregister = registerAudioOutput(PODCAST_OUTPUT_PREVIEW, stop);
    return () => {
      unregister();
      stop();
    };
  }, []);
  const toggle = (id: string, url: string | undefined) => {
    audio.current?.pause();
    if (sample?.id === id || !url) {
      setSample(null);
      return;
    }
    claimAudioOutput(PODCAST_OUTPUT_PREVIEW);
    const element = new Audio(url);
    element.ontimeupdate = () => setSample({ id, progress: element.duration ? element.currentTime / element.duration : 0 });
    element.onended = () => setSample(null);
    audio.current = element;
    setSample({ id, progress: 0 });
    void element.play().catch(() => setSample(null));
  };
  const stop = () => {
    audio.current?.pause();
    setSample(null);
  };
  return { sample, toggle, stop };
}

function RoleVoice({ role, voice, onOpen }: { role: 'host' | 'guest'; voice?: PodcastVoiceOption; onOpen(): void }) {
  const { t } = useT();
  return (
    <div>
      <div className="mb-1 text-sm font-semibold">{t(role === 'host' ? 'ai_podcast_host_voice' : 'ai_podcast_guest_voice')}</div>
      <button type="button" className="flex w-full items-center gap-2 rounded-lg border px-2 py-1 text-left" onClick={onOpen} data-testid={`podcast-voice-${role}`} data-voice-id={voice?.voiceId ?? ''}>
        <ServiceImage address={voice?.avatar} className="h-7 w-7 rounded-full" fallback={<span className="h-7 w-7 rounded-full bg-gray-200" />} />
        <span className="flex-1 truncate text-sm">{voice?.label ?? ''}</span>
        <Icon name="forward" />
      </button>
    </div>
  );
}

export function PodcastDialog({ request }: { request: DialogRequest }) {
  const { t } = useT();
  const ui = useUiLanguage();
  const { options, bookKey } = request;
  const voices = usePodcastVoicesStore((s) => s.options);
  const bookLanguage = useTTSStore((s) => s.bookLangs[bookKey]);
  const modes = (options.modes?.length ? options.modes : ['DIALOGUE', 'DEEP_DIVE']) as PodcastMode[];
  const [mode, setMode] = useState<PodcastMode>(options.preference?.mode && modes.includes(options.preference.mode) ? options.preference.mode : modes[0]!);
  const [language, setLanguage] = useState(baseCode(request.language));
  // Fixed when the dialog opens, as the defaults and the order are.
  const [readAloud] = useState(() => readAloudVoice(bookKey, voices));
  const [chosen, setChosen] = useState<Record<PodcastMode, DialogVoices>>(() => {
    const preferred = [...readAloud.ids, ...useVoicePreferenceStore.getState().recent.map((e) => e.voiceId)];
    return {
      DIALOGUE: defaultVoices(options, 'DIALOGUE', request.language, voices, preferred),
      DEEP_DIVE: defaultVoices(options, 'DEEP_DIVE', request.language, voices, preferred),
    };
  });
  const [instruction, setInstruction] = useState('');
  const [picking, setPicking] = useState<'host' | 'guest' | null>(null);
  const preview = usePreview();
  const languages = useMemo(
    () => orderedLanguages(options.languages ?? [], voices.map((v) => v.lang ?? ''), { voice: readAloud.lang, book: bookLanguage, chosen: language, ui: String(ui) }),
    // The order is fixed when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [options.languages, voices],
  );
  const current = chosen[mode];
  const ready = !!current.host && (mode !== 'DIALOGUE' || !!current.guest);
  const setVoice = (role: 'host' | 'guest', id: string) => setChosen({ ...chosen, [mode]: { ...current, [role]: id } });
  const pick = (voice: TTSVoice) => {
    const id = [voice.voiceId, voice.id, voice.voiceEngine].map((v) => (v ? findPodcastVoice(voices, v)?.voiceId : undefined)).find((v) => !!v) ?? podcastVoiceIdOf(voice);
    if (picking) setVoice(picking, id);
    preview.stop();
    setPicking(null);
  };
  const submit = () => {
    if (!ready) return;
    void generatePodcast(bookKey, {
      mode,
      languageCode: languageCodeFor(options.languages ?? [], language),
      prompt: instruction.trim(),
      roleVoices: roleVoicesOf(mode, current, voices),
    });
  };
  return (
    <Modal open title={t('ai_podcast_title')} onCancel={closePodcastDialog} keyboard footer={null} width={480} data-testid="podcast-dialog">
      <div className="space-y-4" data-testid="podcast-dialog-body">
        <Segmented
          block
          value={mode}
          onChange={(value) => setMode(value as PodcastMode)}
          options={modes.map((m) => ({
            value: m,
            label: (
              <div className="py-1" data-testid={`podcast-mode-${m}`}>
                <div>{m === 'DIALOGUE' ? t('ai_podcast_dialogue') : t('ai_podcast_deep_read')}</div>
                <div className="text-xs opacity-60">{m === 'DIALOGUE' ? t('ai_podcast_dialogue_desc') : t('ai_podcast_deep_read_desc')}</div>
              </div>
            ),
          }))}
        />
        <RoleVoice role="host" voice={current.host ? findPodcastVoice(voices, current.host) : undefined} onOpen={() => setPicking('host')} />
        {mode === 'DIALOGUE' && <RoleVoice role="guest" voice={current.guest ? findPodcastVoice(voices, current.guest) : undefined} onOpen={() => setPicking('guest')} />}
        <div>
          <div className="mb-1 text-sm font-semibold">{t('ai_podcast_output_language')}</div>
          <select className="w-full rounded border px-2 py-1" value={language} onChange={(e) => setLanguage(e.target.value)} data-testid="podcast-language">
            {languages.map((code) => (
              <option key={code} value={code}>
                {languageLabel(code, t)}
              </option>
            ))}
          </select>
        </div>
        <div>
          <div className="mb-1 text-sm font-semibold">{t('ai_podcast_instruction')}</div>
          <Input.TextArea
            value={instruction}
            placeholder={t('ai_podcast_instruction_placeholder')}
            autoSize={{ minRows: 2, maxRows: 4 }}
            onChange={(e) => setInstruction(cutInstruction(e.target.value))}
            data-testid="podcast-instruction"
          />
          <div className="text-right text-xs opacity-60" data-testid="podcast-instruction-count">
            {instructionLength(instruction)}/{INSTRUCTION_LIMIT}
          </div>
        </div>
        <Button type="primary" block disabled={!ready} onClick={submit} data-testid="podcast-generate">
          {t('ai_podcast_generate')}
        </Button>
      </div>
      {picking && (
        <PodcastVoicePicker
          title={roleTitle(t(picking === 'host' ? 'ai_podcast_host_voice' : 'ai_podcast_guest_voice'))}
          language={language}
          selectedId={current[picking]}
          sample={preview.sample}
          onToggleSample={(voice) => preview.toggle(podcastVoiceIdOf(voice), voice.hIntVoiceURL)}
          onSelect={pick}
          onClose={() => {
            preview.stop();
            setPicking(null);
          }}
        />
      )}
    </Modal>
  );
}
