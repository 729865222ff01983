// The header's "Convert to Text" button of a PDF and its way back.
import { App, Badge, Button, Tooltip } from 'antd';
import { useEffect, useState } from 'react';
import { Icon } from '@/core/icons';
import { useAuth } from '@/core/auth';
import { useT } from '@/core/i18n';
import { logger } from '@/core/logging';
import { getCache, setCache } from '@/core/theme';
import { useLibraryStore } from '@/core/stores';
import { useBookDataStore } from '../store/bookData.ts';
import { isDerivedOfText, RetypesetButton } from './RetypesetButton.tsx';
import { isTextOriginal } from './retypesetStore.ts';
import { pdfButton } from './buttons.ts';
import { FirstUseTip } from './FirstUseTip.tsx';
import { ProgressRing, useStatusWhileShown } from './shared.tsx';
import { useConversionStore } from './store.ts';
import { switchToConvertedEpub, switchToSourcePdf } from './switching.ts';

const TIP_KEY = 'pdf2epub-tip';

/** The header's format button: the text books' re-typesetting, else the PDF conversion. */
export function ConversionButton({ bookKey }: { bookKey: string }) {
  const book = useBookDataStore((s) => s.booksData[bookKey]?.book);
  const library = useLibraryStore((s) => s.library);
  if (book && (isTextOriginal(book) || isDerivedOfText(library, book))) return <RetypesetButton bookKey={bookKey} />;
  return <PdfConversionButton bookKey={bookKey} />;
}

function PdfConversionButton({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const { isGuest } = useAuth();
  const { modal } = App.useApp();
  const [tipDismissed, setTipDismissed] = useState(() => !!getCache(TIP_KEY));
  const book = useBookDataStore((s) => s.booksData[bookKey]?.book);
  const { status, percent, textKey, completionFor, uploading, uploadPercent, downloadPercent, attach, detach, start, takeCompletion } = useConversionStore();
  const isPdf = String(book?.format ?? '').toUpperCase() === 'PDF';
  const derivedOfPdf = !isPdf && !!book?.sourceBookId && String(book?.format).toUpperCase() === 'EPUB' && book.sourceFileType !== 'txt';

  useStatusWhileShown(bookKey, attach, detach);

  useEffect(() => {
    if (completionFor !== bookKey || !takeCompletion(bookKey)) return;
    modal.confirm({
      title: t('reader_pdf_convert_completed'),
      content: t('reader_pdf_convert_completed_hint'),
      okText: t('common_view_now'),
      cancelText: t('common_later'),
      onOk: () => void switchToConvertedEpub(bookKey, useConversionStore.getState().status?.epubUrl),
    });
  }, [completionFor, bookKey, takeCompletion, modal, t]);

  if (!book || (!isPdf && !derivedOfPdf)) return null;
  const state = pdfButton({
    viewingDerived: derivedOfPdf,
    encrypted: !!book.pdfEncrypted,
    uploading,
    downloading: downloadPercent !== null,
    status: status ? Number(status.epubStatus ?? 0) : null,
    tipDismissed,
    hasEpubBookId: !!book.epubBookId,
    guest: isGuest,
    stageText: textKey,
  });
  if (!state) return null;
  const onClick = () => {
    if (state.action === 'switchToPdf') {
      logger.info('click_reader_headerBar_viewPdf', {});
      void switchToSourcePdf(bookKey);
    } else if (state.action === 'switchToEpub') {
      logger.info('click_reader_headerBar_viewText', {});
      void switchToConvertedEpub(bookKey, status?.epubUrl);
    }
    else if (state.action === 'start') void start(isGuest);
  };
  const dismissTip = () => {
    setCache(TIP_KEY, true);
    setTipDismissed(true);
  };
  if (state.action === 'dismissTip') {
    return (
      <FirstUseTip bookKey={bookKey} text={t(state.tooltip)} onDismiss={dismissTip} testId="conversion-tip">
        <Button type="text" aria-label={t(state.tooltip)} icon={<Icon name="text-file" size={20} />} onClick={dismissTip} data-testid="conversion-button" />
      </FirstUseTip>
    );
  }
  const tooltip = t(state.tooltip, { current: status?.current, total: status?.total });
  const icon = state.action === 'switchToPdf' ? <Icon name="pdf-file" size={20} /> : <Icon name="text-file" size={20} />;
  return (
    <Tooltip title={tooltip}>
      <Badge dot={!!state.badge}>
        {state.action === 'progress' || state.action === 'uploadProgress' || state.action === 'downloadProgress' ? (
          <ProgressRing
            size={24}
            percent={state.action === 'uploadProgress' ? uploadPercent : state.action === 'downloadProgress' ? (downloadPercent ?? 0) : percent}
            label={tooltip}
            testId="conversion-progress"
          />
        ) : (
          <Button
            type="text"
            aria-label={tooltip}
            icon={icon}
            disabled={state.disabled}
            style={state.disabled ? { color: '#B6B7C1' } : undefined}
            onClick={onClick}
            data-testid="conversion-button"
          />
        )}
      </Badge>
    </Tooltip>
  );
}
