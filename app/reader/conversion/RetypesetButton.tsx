// The header's "AI Layout Optimization" button of a text book and its way
// back from the optimized EPUB.
import { App, Button, Checkbox, Tooltip } from 'antd';
import { useEffect, useState } from 'react';
import { Icon } from '@/core/icons';
import { useAuth } from '@/core/auth';
import type { ShelfBook } from '@/core/db';
import { useT } from '@/core/i18n';
import { logger } from '@/core/logging';
import { useLibraryStore } from '@/core/stores';
import { getCache, setCache } from '@/core/theme';
import { useBookDataStore } from '../store/bookData.ts';
import { txtButton } from './buttons.ts';
import { FirstUseTip } from './FirstUseTip.tsx';
import { ProgressRing, useStatusWhileShown } from './shared.tsx';
import { findDerivedOfText, findOriginalOf } from './derived.ts';
import { isTextOriginal, useRetypesetStore } from './retypesetStore.ts';
import { switchToConvertedEpub, switchToOriginalText } from './switching.ts';

export const TIP_KEYS = {
  firstUse: 'txt2epubTip',
  start: 'noStartSwitchTip',
  toEpub: 'txtSwitchEpubTip',
  toText: 'epubSwitchTxtTip',
} as const;

export function isDerivedOfText(library: readonly ShelfBook[], book: ShelfBook): boolean {
  if (!book.sourceBookId) return false;
  if (String(book.sourceFileType ?? '').toLowerCase() === 'txt') return true;
  return !!findOriginalOf(library, book, isTextOriginal);
}

type Modal = ReturnType<typeof App.useApp>['modal'];

/** Asks unless `cacheKey` says not to; the check box is stored at once. Answers true to go on. */
function ask(modal: Modal, cacheKey: string, title: string, content: string, okText: string, dontRemind: string): Promise<boolean> {
  if (getCache(cacheKey)) return Promise.resolve(true);
  return new Promise((resolve) => {
    modal.confirm({
      title,
      content: (
        <div>
          <p>{content}</p>
          <Checkbox className="mt-2" onChange={(e) => setCache(cacheKey, e.target.checked || undefined)} data-testid="retypeset-dont-remind">
            {dontRemind}
          </Checkbox>
        </div>
      ),
      okText,
      onOk: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

export function RetypesetButton({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const { isGuest } = useAuth();
  const { modal } = App.useApp();
  const book = useBookDataStore((s) => s.booksData[bookKey]?.book);
  const library = useLibraryStore((s) => s.library);
  const { status, percent, uploading, uploadPercent, completionFor, attach, detach, start, takeCompletion } = useRetypesetStore();
  const [tipDismissed, setTipDismissed] = useState(() => !!getCache(TIP_KEYS.firstUse));

  useStatusWhileShown(bookKey, attach, detach);

  const epubUrl = status?.epubUrl;

  const toEpub = async (popupAllowed: boolean) => {
    const current = useBookDataStore.getState().booksData[bookKey]?.book;
    const hasDerived = !!current && !!findDerivedOfText(useLibraryStore.getState().library, current);
    let popup = 0;
    if (popupAllowed && !hasDerived && !getCache(TIP_KEYS.toEpub)) {
      popup = 1;
      const ok = await ask(modal, TIP_KEYS.toEpub, t('ai_layout_switch_optimized'), t('ai_layout_switch_optimized_hint'), t('ai_layout_switch_now'), t('common_dont_remind'));
      if (!ok) return;
    }
    logger.info('click_reader_aiLayout_switch', { popup });
    await switchToConvertedEpub(bookKey, epubUrl, 'txt');
  };

  const toText = async () => {
    const popup = getCache(TIP_KEYS.toText) ? 0 : 1;
    const ok = await ask(modal, TIP_KEYS.toText, t('ai_layout_switch_original'), t('ai_layout_switch_original_hint'), t('ai_layout_switch_anyway'), t('common_dont_remind'));
    if (!ok) return;
    logger.info('click_reader_aiLayout_switch_ori', { popup });
    await switchToOriginalText(bookKey);
  };

  useEffect(() => {
    if (completionFor !== bookKey || !takeCompletion(bookKey)) return;
    logger.info('show_reader_aiLayout_complete', {});
    modal.confirm({
      title: t('ai_layout_completed'),
      content: t('ai_layout_ready_hint'),
      okText: t('common_view_now'),
      cancelText: t('common_later'),
      onOk: () => {
        logger.info('click_reader_aiLayout_view', {});
        void toEpub(false);
      },
      onCancel: () => logger.info('click_reader_aiLayout_view_later', {}),
    });
    // toEpub reads the stores when it runs.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [completionFor, bookKey, takeCompletion, modal, t]);

  if (!book) return null;
  const derivedOfText = isDerivedOfText(library, book);
  const statusNumber = status ? Number(status.epubStatus ?? 0) : null;
  const tipPending = !tipDismissed && !derivedOfText && (statusNumber === 0 || (statusNumber === null && isGuest));
  const state = txtButton({ derivedOfText, status: statusNumber, tipPending, hasEpubBookId: !!book.epubBookId, guest: isGuest });
  if (!state) return null;

  const onStart = () => {
    logger.info('click_reader_headerBar_aiLayout', {});
    void start(() => ask(modal, TIP_KEYS.start, t('ai_layout_start'), t('ai_layout_preparing'), t('common_confirm'), t('common_dont_remind')), isGuest);
  };
  const onClick = () => {
    if (state.action === 'switchToOriginal') void toText();
    else if (state.action === 'switchToEpub') void toEpub(true);
    else if (state.action === 'start') onStart();
  };
  const dismissTip = () => {
    setCache(TIP_KEYS.firstUse, true);
    setTipDismissed(true);
  };
  const tooltip = state.action === 'progress' ? `${t('ai_layout_processing')} ${Math.max(0, percent)}%` : t(state.tooltip);
  const icon = derivedOfText ? <Icon name="text-file" size={20} /> : <Icon name="ai-layout" size={20} />;

  const button =
    state.action === 'progress' || uploading ? (
      <ProgressRing size={32} percent={uploading ? uploadPercent : percent} color="#6B79FB" label={tooltip} testId="retypeset-progress">
        {icon}
      </ProgressRing>
    ) : (
      <Button
        type="text"
        aria-label={tooltip}
        icon={icon}
        disabled={state.disabled}
        style={state.disabled ? { color: '#B6B7C1' } : undefined}
        onClick={onClick}
        data-testid="retypeset-button"
      />
    );

  if (tipPending) {
    return (
      <FirstUseTip bookKey={bookKey} text={t('ai_layout_try_hint')} onDismiss={dismissTip} testId="retypeset-tip">
        {button}
      </FirstUseTip>
    );
  }
  return <Tooltip title={tooltip}>{button}</Tooltip>;
}
