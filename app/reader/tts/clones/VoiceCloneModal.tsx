// The clone dialog: choose or record a voice, confirm it, wait for the
// clone's demos and save one with a name and a portrait.
import { useEffect, useRef, useState, type ChangeEvent } from 'react';
import { Button, Input, Modal, Progress, Radio, Select, Steps } from 'antd';
import { buildSettings } from '@/core/env';
import { useT } from '@/core/i18n';
import {
  CLONE_EXTENSIONS,
  DEFAULT_PORTRAITS,
  MAX_RECORDING_S,
  MIN_RECORDING_S,
  OWN_PORTRAIT,
  RECORDING_LANGUAGES,
  defaultPortraitUrl,
  dragHasFiles,
  progressStage,
  recordingLanguage,
  useVoiceCloneStore,
  type CloneInitialData,
} from '@/tts/clones';
import './clones.css';

export interface VoiceCloneModalProps {
  isOpen: boolean;
  onClose(): void;
  initialData?: CloneInitialData | null;
}

const ACCEPT = CLONE_EXTENSIONS.map((ext) => `.${ext}`).join(',');

// DOM file drops reach the page only in a browser; the desktop shell takes
// dropped files itself (and releases them while a dialog is open), so there the
// dialog's picker is the way in.
function useWindowDrop(active: boolean, onFile: (file: File) => void): boolean {
  const [dragging, setDragging] = useState(false);
  const live = useRef(onFile);
  live.current = onFile;
  useEffect(() => {
    if (!active) return setDragging(false);
    let depth = 0;
    const enter = (event: DragEvent) => {
      if (!dragHasFiles(event.dataTransfer?.types)) return;
      depth += 1;
      setDragging(true);
    };
    const over = (event: DragEvent) => {
      if (dragHasFiles(event.dataTransfer?.types)) event.preventDefault();
    };
    const leave = () => {
      depth = Math.max(0, depth - 1);
      if (depth === 0) setDragging(false);
    };
    const drop = (event: DragEvent) => {
      if (!dragHasFiles(event.dataTransfer?.types)) return;
      event.preventDefault();
      depth = 0;
      setDragging(false);
      const file = event.dataTransfer?.files[0];
      if (file) live.current(file);
    };
    window.addEventListener('dragenter', enter);
    window.addEventListener('dragover', over);
    window.addEventListener('dragleave', leave);
    window.addEventListener('drop', drop);
    return () => {
      window.removeEventListener('dragenter', enter);
      window.removeEventListener('dragover', over);
      window.removeEventListener('dragleave', leave);
      window.removeEventListener('drop', drop);
    };
  }, [active]);
  return dragging;
}

// The chosen own image, shown in its portrait button.
function useObjectUrl(file: File | null): string {
  const [url, setUrl] = useState('');
  useEffect(() => {
    if (!file) return setUrl('');
    const made = URL.createObjectURL(file);
    setUrl(made);
    return () => URL.revokeObjectURL(made);
  }, [file]);
  return url;
}

function Waveform({ peaks }: { peaks: number[] }) {
  return (
    <div className="clone-waveform" data-testid="clone-waveform" data-bars={peaks.length}>
      {peaks.map((peak, i) => (
        <span key={i} style={{ height: `${Math.max(4, Math.round(peak * 100))}%` }} />
      ))}
    </div>
  );
}

export function VoiceCloneModal({ isOpen, onClose, initialData = null }: VoiceCloneModalProps) {
  const { t, i18n } = useT();
  const s = useVoiceCloneStore();
  const fileInput = useRef<HTMLInputElement>(null);
  const imageInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (isOpen) useVoiceCloneStore.getState().open(initialData, { uiLanguage: i18n.language, defaultName: t('voice_default_name') });
    else useVoiceCloneStore.getState().close();
    // the dialog starts afresh each time it opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [isOpen]);
  useEffect(() => () => useVoiceCloneStore.getState().close(), []);

  const ownImageUrl = useObjectUrl(s.ownImage);
  const dragging = useWindowDrop(isOpen && s.step === 'selection', (file) => void s.chooseFile(file));
  const close = () => {
    s.close();
    onClose();
  };
  const pickFile = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) void s.chooseFile(file);
  };
  const pickImage = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    if (file) s.setOwnImage(file);
  };
  const save = async () => {
    if (await s.save()) onClose();
  };

  const stage = progressStage(s.step, !!s.editing);
  const staticHost = buildSettings().staticHost;
  const notice = s.notice ? t(s.notice.key, s.notice.values) : '';
  const uploadingText = s.uploading ? t('voice_uploading', { percent: s.uploadPercent }) : '';

  return (
    <Modal open={isOpen} title={t('voice_clone_title')} onCancel={close} footer={null} destroyOnHidden maskClosable={false} width={560}>
      <div className="voice-clone" data-testid="voice-clone" data-step={s.step}>
        {stage > 0 && (
          <Steps
            size="small"
            current={stage - 1}
            data-testid="clone-progress"
            items={[{ title: t('voice_stage_choose') }, { title: t('voice_stage_confirm') }, { title: t('voice_stage_clone') }, { title: t('voice_stage_done') }]}
          />
        )}
        <input ref={fileInput} type="file" accept={ACCEPT} hidden data-testid="clone-file-input" onChange={pickFile} />

        {(s.step === 'selection' || s.step === 'upload') && (
          <div className="voice-clone-selection">
            <Button type="primary" data-testid="clone-choose-file" disabled={s.uploading} onClick={() => fileInput.current?.click()}>
              {t('voice_upload_recording')}
            </Button>
            <div className="voice-clone-hint">{t('voice_upload_hint', { formats: CLONE_EXTENSIONS.join(', ') })}</div>
            <Button data-testid="clone-go-record" disabled={s.uploading} onClick={() => s.goTo('recording')}>
              {t('voice_record_now')}
            </Button>
            {dragging && (
              <div className="voice-clone-drop" data-testid="clone-drop-overlay">
                {t('voice_release_to_upload')}
              </div>
            )}
          </div>
        )}

        {s.step === 'recording' && (
          <div className="voice-clone-recording">
            <label>
              {t('voice_record_language')}{' '}
              <Select
                data-testid="clone-language"
                value={s.language}
                disabled={!!s.recording || s.uploading}
                onChange={(value: string) => s.setLanguage(value)}
                options={RECORDING_LANGUAGES.map((l) => ({ value: l.locale, label: l.name }))}
                style={{ minWidth: 160 }}
              />
            </label>
            <p className="voice-clone-hint">{t('voice_read_passage')}</p>
            <blockquote className="voice-clone-passage" lang={s.language}>
              {recordingLanguage(s.language).passage}
            </blockquote>
            {s.recording ? (
              <div className="voice-clone-timer">
                <span data-testid="clone-elapsed">{`00:${String(s.recording.elapsed).padStart(2, '0')}`}</span>
                <span data-testid="clone-countdown">
                  {s.recording.canStop ? t('voice_record_countdown', { seconds: s.recording.countdown }) : t('voice_record_min_hint', { seconds: MIN_RECORDING_S - s.recording.elapsed })}
                </span>
                <Progress percent={Math.round((s.recording.elapsed / MAX_RECORDING_S) * 100)} showInfo={false} />
                <Button type="primary" danger data-testid="clone-record-stop" disabled={!s.recording.canStop} onClick={() => void s.stopRecording()}>
                  {t('voice_record_stop')}
                </Button>
              </div>
            ) : (
              <Button type="primary" data-testid="clone-record-start" disabled={s.uploading} onClick={() => void s.startRecording()}>
                {t('voice_record_start')}
              </Button>
            )}
          </div>
        )}

        {uploadingText && (
          <div data-testid="clone-uploading">
            {uploadingText}
            <Progress percent={s.uploadPercent} showInfo={false} />
          </div>
        )}

        {s.step === 'confirm' && (
          <div className="voice-clone-confirm">
            <div data-testid="clone-file-name">{s.file?.name}</div>
            <Waveform peaks={s.waveform} />
            <div className="voice-clone-actions">
              {s.source === 'recording' ? (
                <Button data-testid="clone-record-again" onClick={() => s.goTo('recording')}>
                  {t('voice_record_again')}
                </Button>
              ) : (
                <Button data-testid="clone-other-file" onClick={() => s.goTo('selection')}>
                  {t('voice_choose_other_file')}
                </Button>
              )}
              <Button type="primary" data-testid="clone-start" onClick={() => void s.startCloning()}>
                {t('voice_start_clone')}
              </Button>
            </div>
          </div>
        )}

        {s.step === 'cloning' && (
          <div className="voice-clone-cloning" data-testid="clone-cloning">
            {t('voice_cloning')}
          </div>
        )}

        {s.step === 'failed' && (
          <div className="voice-clone-failed" data-testid="clone-failed">
            <p>{t('voice_clone_failed')}</p>
            <p className="voice-clone-hint">{t('voice_clone_failed_hint')}</p>
            <Button onClick={() => s.open(null, { uiLanguage: i18n.language, defaultName: t('voice_default_name') })}>{t('voice_start_again')}</Button>
          </div>
        )}

        {s.step === 'success' && (
          <div className="voice-clone-save">
            {s.results.length > 1 && (
              <div>
                <div>{t('voice_choose_result')}</div>
                <Radio.Group value={s.chosen} onChange={(event) => s.chooseResult(String(event.target.value))} data-testid="clone-results">
                  {s.results.map((result, i) => (
                    <Radio key={result.id} value={result.id}>
                      {`${result.name || t('voice_default_name')} ${i + 1}`}
                      <audio src={result.audioUrl} controls preload="none" />
                    </Radio>
                  ))}
                </Radio.Group>
              </div>
            )}
            <label>
              {t('voice_name')}
              <Input data-testid="clone-name" value={s.name} maxLength={40} onChange={(event) => s.setName(event.target.value)} />
            </label>
            <div>{t('voice_portrait')}</div>
            <div className="voice-clone-portraits" data-testid="clone-portraits">
              {Array.from({ length: DEFAULT_PORTRAITS }, (_, i) => (
                <button
                  key={i}
                  type="button"
                  className={s.portraitIndex === i ? 'selected' : ''}
                  data-testid={`clone-portrait-${i}`}
                  onClick={() => s.setPortrait(i)}
                >
                  {staticHost && <img src={defaultPortraitUrl(staticHost, i + 1)} alt="" />}
                </button>
              ))}
              <button type="button" className={s.portraitIndex === OWN_PORTRAIT ? 'selected' : ''} data-testid="clone-own-image" onClick={() => imageInput.current?.click()}>
                {ownImageUrl ? <img src={ownImageUrl} alt={t('voice_own_image')} /> : t('voice_own_image')}
              </button>
              <input ref={imageInput} type="file" accept="image/*" hidden data-testid="clone-image-input" onChange={pickImage} />
            </div>
            <Button type="primary" data-testid="clone-save" loading={s.saving} onClick={() => void save()}>
              {t('common_save')}
            </Button>
          </div>
        )}

        {notice && (
          <div className="voice-clone-notice" role="alert" data-testid="clone-notice" data-key={s.notice?.key}>
            {notice}
          </div>
        )}
      </div>
    </Modal>
  );
}
