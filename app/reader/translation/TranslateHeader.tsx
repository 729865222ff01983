import { useEffect, useMemo, useState } from 'react';
import { Button, Checkbox, Modal, Popover, Select, Switch, Tag, Tooltip } from 'antd';
import { Icon } from '@/core/icons';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { useTTSStore } from '../store/tts.ts';
import { bookEffectiveConfig, bookRecord, saveFullBookTranslateConfig, saveFullBookTranslateDraftConfig, toggleFullBookTranslateEnabled } from './configStore.ts';
import { useTranslateDialogStore } from './dialogStore.ts';
import type { LanguageOption } from './languageOptions.ts';
import { UNKNOWN_LANGUAGE_LABEL, useBookTranslationStore } from './languageStore.ts';
import { resolveSourceLanguage, useSourceLanguageSync } from './sourceLanguage.ts';
import { useTargetLanguageOptions } from './targetOptions.ts';
import { RUN_NOW_EVENT, REFRESH_EVENT } from './upload.ts';
import { ensureUploaded, switchOff } from './uploadDeps.tsx';

const refresh = (bookKey: string) => void appEventBus.dispatch(REFRESH_EVENT, { bookKey });
const runNow = (bookKey: string) => void appEventBus.dispatch(RUN_NOW_EVENT, { bookKey });
const wait = (ms: number) => new Promise((done) => setTimeout(done, ms));

function useRecord(bookKey: string) {
  useBookDataStore((s) => s.booksData[bookKey]?.config);
  return bookRecord(bookKey);
}

function LanguageBoxes({ options, source, target, onSource, onTarget }: { options: LanguageOption[]; source: string; target: string; onSource(v: string): void; onTarget(v: string): void }) {
  const { t } = useT();
  const items = options.map((o) => ({ value: o.code, label: t(o.label) }));
  return (
    <div className="flex items-end gap-3">
      <label className="flex flex-1 flex-col gap-1 text-xs opacity-80">
        {t('full_book_translate_auto_detect')}
        <Select data-testid="translate-source" value={source} options={items} onChange={onSource} />
      </label>
      <Icon name="forward" className="mb-2" />
      <label className="flex flex-1 flex-col gap-1 text-xs opacity-80">
        {t('full_book_translate_target_language')}
        <Select data-testid="translate-target" value={target} options={items} onChange={onTarget} />
      </label>
    </div>
  );
}

function Choice({ label, caption, selected, soon }: { label: string; caption?: string; selected?: boolean; soon?: boolean }) {
  const { t } = useT();
  return (
    <div className={`rounded-lg border p-3 ${selected ? 'border-blue-500' : 'opacity-50'}`} aria-disabled={!selected}>
      <div className="flex items-center gap-2 text-sm font-medium">
        {label}
        {soon && <Tag>{t('full_book_translate_coming_soon')}</Tag>}
      </div>
      {caption && <div className="text-xs opacity-70">{caption}</div>}
    </div>
  );
}

function TranslateDialog({ bookKey, kind, options }: { bookKey: string; kind: 'first-use' | 'settings'; options: LanguageOption[] }) {
  const { t } = useT();
  const store = useBookTranslationStore();
  const close = () => useTranslateDialogStore.getState().close();
  const effective = bookEffectiveConfig(bookKey);
  // Follows the resolved source until the reader picks one: the dialog may
  // open before the book's language is known.
  const [picked, setSource] = useState<string | null>(null);
  const source = picked ?? (store.getSourceLanguage(bookKey) || 'en');
  const [target, setTarget] = useState(effective.targetLanguage);
  const [remember, setRemember] = useState(false);
  const labelOf = (code: string) => {
    const o = options.find((x) => x.code === code);
    return o ? t(o.label) : code;
  };
  const sourceLabel = store.getSourceLanguageLabel(bookKey);
  const blocked = sourceLabel === UNKNOWN_LANGUAGE_LABEL || labelOf(source) === labelOf(target);
  const start = async () => {
    const before = bookRecord(bookKey);
    store.setTargetLanguage(bookKey, target);
    store.setSourceLanguage(bookKey, source);
    store.setSourceLanguageLabel(bookKey, labelOf(source));
    await saveFullBookTranslateConfig(bookKey, { targetLanguage: target, displayMode: 'bilingual', readMode: 'originalOnly', sourceLanguage: source }, remember, true);
    close();
    if (!before?.translateEnabled || before.targetLanguage !== target || before.sourceLanguage !== source) {
      refresh(bookKey);
      await wait(1000);
    }
    runNow(bookKey);
    try {
      await ensureUploaded(bookKey);
    } catch (error) {
      console.error('[book-translate] ensureBookUploaded error on start:', error);
      await switchOff(bookKey);
    }
  };
  const confirm = async () => {
    const before = bookRecord(bookKey);
    const oldSourceLabel = sourceLabel;
    store.setTargetLanguage(bookKey, target);
    store.setSourceLanguage(bookKey, source);
    store.setSourceLanguageLabel(bookKey, labelOf(source));
    await saveFullBookTranslateDraftConfig(bookKey, { targetLanguage: target, displayMode: 'bilingual', readMode: 'originalOnly', sourceLanguage: source });
    close();
    if (before?.translateEnabled && (before.targetLanguage !== target || oldSourceLabel === labelOf(target))) refresh(bookKey);
  };
  const first = kind === 'first-use';
  return (
    <Modal
      open
      centered
      width={468}
      onCancel={close}
      footer={null}
      styles={{ content: { borderRadius: 24, ...(first ? { height: 424 } : {}) }, mask: { background: 'rgba(0, 0, 0, 0.45)' } }}
      title={t(first ? 'full_book_translate_title' : 'full_book_translate_setting_title')}
    >
      <div className="flex flex-col gap-4" data-testid={first ? 'translate-first-use' : 'translate-settings'}>
        {first && <div className="text-sm font-medium">{t('full_book_translate_language')}</div>}
        <LanguageBoxes options={options} source={source} target={target} onSource={setSource} onTarget={setTarget} />
        <div className="text-sm font-medium">{t(first ? 'full_book_translate_display_mode' : 'full_book_translate_setting_display_label')}</div>
        <div className="grid grid-cols-2 gap-2">
          <Choice label={t('full_book_translate_bilingual')} caption={t('full_book_translate_bilingual_desc')} selected />
          <Choice label={t('full_book_translate_translation_only')} caption={t('full_book_translate_translation_only_desc')} soon />
        </div>
        {!first && (
          <>
            <div className="text-sm font-medium">{t('full_book_translate_setting_read_label')}</div>
            <div className="grid grid-cols-3 gap-2">
              <Choice label={t('full_book_translate_read_original_only')} selected />
              <Choice label={t('full_book_translate_read_bilingual')} soon />
              <Choice label={t('full_book_translate_read_translation_only')} soon />
            </div>
          </>
        )}
        {first && (
          <Checkbox checked={remember} onChange={(e) => setRemember(e.target.checked)}>
            {t('full_book_translate_remember_choice')}
          </Checkbox>
        )}
        <Button type="primary" shape="round" disabled={blocked} data-testid="translate-start" onClick={() => void (first ? start() : confirm())}>
          {t(first ? 'full_book_translate_start' : 'common_confirm')}
        </Button>
      </div>
    </Modal>
  );
}

function SwitchPanel({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const record = useRecord(bookKey);
  const [busy, setBusy] = useState(false);
  const on = !!record?.translateEnabled;
  const flip = async (next: boolean) => {
    setBusy(true);
    try {
      await toggleFullBookTranslateEnabled(bookKey, next);
      refresh(bookKey);
      if (next) runNow(bookKey);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="flex w-56 items-center justify-between gap-3" data-testid="translate-switch-panel">
      <div>
        <div className="text-sm font-medium">{t('full_book_translate_title')}</div>
        <div className="text-xs opacity-70">{t(on ? 'full_book_translate_enabled' : 'full_book_translate_disabled')}</div>
      </div>
      <Switch checked={on} loading={busy} disabled={busy} onChange={(v) => void flip(v)} data-testid="translate-switch" />
    </div>
  );
}

/** The header's whole-book translation button, its switch and its dialogs. */
export function TranslateHeader({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const record = useRecord(bookKey);
  const dialog = useTranslateDialogStore((s) => (s.bookKey === bookKey ? s.dialog : null));
  // The voice lists are not the first page's business.
  const pageShown = useReaderStore((s) => !!s.viewStates[bookKey]?.progress);
  const { options, settled } = useTargetLanguageOptions(pageShown || !!dialog);
  const labelOf = useMemo(() => (o: LanguageOption) => t(o.label), [t]);
  // The book's language is identified a moment after it opens, and the voice
  // lists arrive later still: resolving before both would settle on the
  // fallback and store it.
  const bookLanguage = useTTSStore((s) => s.bookLangs[bookKey]);
  useEffect(() => {
    if (bookLanguage && settled) void resolveSourceLanguage(bookKey, options, labelOf);
  }, [bookKey, options, labelOf, bookLanguage, settled]);
  const translateOn = !!record?.translateEnabled;
  useSourceLanguageSync(bookKey, record?.sourceLanguage, translateOn);
  const uploaded = record?.uploadStatus === 'uploaded';
  useEffect(() => {
    if (!translateOn || uploaded) return;
    ensureUploaded(bookKey).catch(async (error: unknown) => {
      console.error('[book-translate] resumeUploadIfNeeded error:', error);
      await switchOff(bookKey);
    });
  }, [bookKey, translateOn, uploaded]);
  const button = (
    <Button
      type="text"
      aria-label={t('full_book_translate_title')}
      data-testid="translate-header"
      icon={<Icon name="translate" />}
      onClick={record?.translateEnabled || record?.rememberChoice ? undefined : () => useTranslateDialogStore.getState().open(bookKey, 'first-use')}
    />
  );
  return (
    <>
      <Tooltip title={t('full_book_translate_title')}>
        {record?.translateEnabled || record?.rememberChoice ? (
          <Popover trigger="click" content={<SwitchPanel bookKey={bookKey} />}>
            {button}
          </Popover>
        ) : (
          button
        )}
      </Tooltip>
      {dialog && <TranslateDialog bookKey={bookKey} kind={dialog} options={options} />}
    </>
  );
}

export function TranslateMenuSlot() {
  return null;
}
