// "Podcast": mode, voices with previews, output language and an instruction.
import { Button, Input, Modal, Segmented } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { ServiceImage } from '@/app/components/covers';
import { Icon } from '@/core/icons';
import { useT, useUiLanguage } from '@/core/i18n';
import { PODCAST_OUTPUT_PREVIEW, type PodcastMode } from '@/core/podcasts';
import { claimAudioOutput, registerAudioOutput } from '@/tts/audioOutput';
import type { PodcastVoiceOption } from '@/tts/voices';
import { usePodcastVoicesStore } from '@/app/podcast-player/voices.ts';
import { useTTSStore } from '../../store/tts.ts';
import { closePodcastDialog, generatePodcast, type DialogRequest } from './actions.ts';
import { baseCode, cutInstruction, defaultVoices, INSTRUCTION_LIMIT, instructionLength, languageCodeFor, orderedLanguages, roleVoicesOf, type DialogVoices } from './dialogRules.ts';

function languageLabel(code: string, ui: string): string {
  try {
    return new Intl.DisplayNames([ui || 'en'], { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}

function usePreview() {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  const [progress, setProgress] = useState(0);
  useEffect(() => {
    const stop = () => {
      audio.current?.pause();
      setPlaying(null);
    };
    const unregister = registerAudioOutput(PODCAST_OUTPUT_PREVIEW, stop);
    return () => {
      unregister();
      stop();
    };
  }, []);
  const toggle = (voice: PodcastVoiceOption) => {
    if (playing === voice.voiceId || !voice.previewUrl) {
      audio.current?.pause();
      setPlaying(null);
      return;
    }
    claimAudioOutput(PODCAST_OUTPUT_PREVIEW);
    audio.current?.pause();
    const element = new Audio(voice.previewUrl);
    element.ontimeupdate = () => setProgress(element.duration ? element.currentTime / element.duration : 0);
    element.onended = () => setPlaying(null);
    audio.current = element;
    setPlaying(voice.voiceId);
    setProgress(0);
    void element.play().catch(() => setPlaying(null));
  };
  return { playing, progress, toggle };
}

function VoiceList({ role, voices, value, onChange }: { role: 'host' | 'guest'; voices: PodcastVoiceOption[]; value?: string; onChange(id: string): void }) {
  const { playing, progress, toggle } = usePreview();
  return (
    <div className="max-h-44 space-y-1 overflow-y-auto" data-testid={`podcast-voices-${role}`}>
      {voices.map((voice) => (
        <div
          key={voice.voiceId}
          className={`flex cursor-pointer items-center gap-2 rounded-lg px-2 py-1 ${value === voice.voiceId ? 'bg-indigo-100' : 'hover:bg-gray-100'}`}
          onClick={() => onChange(voice.voiceId)}
          data-testid="podcast-voice"
          data-voice-id={voice.voiceId}
          data-selected={value === voice.voiceId}
        >
          <ServiceImage address={voice.avatar} className="h-7 w-7 rounded-full" fallback={<span className="h-7 w-7 rounded-full bg-gray-200" />} />
          <span className="flex-1 truncate text-sm">{voice.label}</span>
          {voice.previewUrl && (
            <button
              type="button"
              aria-label="preview"
              className="relative flex h-7 w-7 items-center justify-center rounded-full"
              style={playing === voice.voiceId ? { background: `conic-gradient(#6B79FB ${progress * 360}deg, #e5e7eb 0)` } : undefined}
              onClick={(e) => {
                e.stopPropagation();
                toggle(voice);
              }}
            >
              {playing === voice.voiceId ? <Icon name="pause" /> : <Icon name="play" />}
            </button>
          )}
        </div>
      ))}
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
  const [chosen, setChosen] = useState<Record<PodcastMode, DialogVoices>>(() => ({
    DIALOGUE: defaultVoices(options, 'DIALOGUE', request.language, voices),
    DEEP_DIVE: defaultVoices(options, 'DEEP_DIVE', request.language, voices),
  }));
  const [instruction, setInstruction] = useState('');
  const languages = useMemo(
    () => orderedLanguages(options.languages ?? [], voices.map((v) => v.lang ?? ''), { book: bookLanguage, chosen: language, ui: String(ui) }),
    // The order is fixed when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [options.languages, voices],
  );
  const ofLanguage = voices.filter((v) => !v.lang || baseCode(v.lang) === language);
  const list = ofLanguage.length ? ofLanguage : voices;
  const current = chosen[mode];
  const ready = !!current.host && (mode !== 'DIALOGUE' || !!current.guest);
  const setVoice = (role: 'host' | 'guest', id: string) => setChosen({ ...chosen, [mode]: { ...current, [role]: id } });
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
        <div>
          <div className="mb-1 text-sm font-semibold">{t('ai_podcast_host_voice')}</div>
          <VoiceList role="host" voices={list} value={current.host} onChange={(id) => setVoice('host', id)} />
        </div>
        {mode === 'DIALOGUE' && (
          <div>
            <div className="mb-1 text-sm font-semibold">{t('ai_podcast_guest_voice')}</div>
            <VoiceList role="guest" voices={list} value={current.guest} onChange={(id) => setVoice('guest', id)} />
          </div>
        )}
        <div>
          <div className="mb-1 text-sm font-semibold">{t('ai_podcast_output_language')}</div>
          <select className="w-full rounded border px-2 py-1" value={language} onChange={(e) => setLanguage(e.target.value)} data-testid="podcast-language">
            {languages.map((code) => (
              <option key={code} value={code}>
                {languageLabel(code, String(ui))}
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
    </Modal>
  );
}
