// The share panel and the disclaimer asked before it: checks the books,
// uploads what the service lacks, and shows the link with its QR code.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Button, Checkbox, Modal, Spin } from 'antd';
import { Trans } from 'react-i18next';
import type { LibraryBook, ShelfBook } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { i18n, useT } from '@/core/i18n';
import { listShelfBooks, saveShelfBooksMetadata } from '@/core/localFirst';
import { logger } from '@/core/logging';
import { uploadAndBindBook, useEnv } from '@/core/startup';
import { useLibraryStore } from '@/core/stores';
import { getCache, setCache, useTheme } from '@/core/theme';
import { waitForTransfer } from '@/core/transfers';
import { copyText } from '@/core/utils';
import { updateOpenReaders } from '../shelf/openReaders.ts';
import { downloadCanvas, drawQr } from './qr.ts';
import { checkBooks, createShare, type CheckView, type ShareDeps, type ShareLink } from './share-flow.ts';
import { shareApi } from './share-api.ts';
import './share.css';

export const DISCLAIMER_FLAG = 'noShareDutyTip';

export interface SharePanelProps {
  /** The shelf books to share (samples left out by the caller). */
  books: LibraryBook[];
  open: boolean;
  onClose(): void;
}

const notify = (msgType: 'success' | 'error', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

function useShareDeps(): ShareDeps {
  const { envConfig } = useEnv();
  return useMemo<ShareDeps>(
    () => ({
      check: shareApi.check,
      create: shareApi.create,
      listRemote: () => listShelfBooks(),
      saveMetadata: (book) => saveShelfBooksMetadata([book]),
      async uploadAndBind(book) {
        const service = envConfig ? await envConfig.getAppService() : null;
        if (!service) throw new Error(`${book.title ?? ''} upload failed`);
        return uploadAndBindBook(service as never, book, { waitForCompletion: true }, (database, taskId, onProgress) => waitForTransfer(database, taskId, onProgress as never));
      },
      library: () => useLibraryStore.getState().library,
      replaceInLibrary(book) {
        const store = useLibraryStore.getState();
        store.setLibrary(store.library.map((item) => (item.hash === book.hash ? ({ ...item, ...book } as ShelfBook) : item)));
        updateOpenReaders(book as ShelfBook);
      },
      log: (event, detail) => logger.warn(event, detail),
    }),
    [envConfig],
  );
}

function QrImage({ url }: { url: string }) {
  const { t } = useT();
  const { isDarkMode } = useTheme();
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (canvas.current) void drawQr(canvas.current, url, isDarkMode).catch((error: unknown) => logger.warn('share.qr_failed', { error: String(error) }));
  }, [url, isDarkMode]);
  const download = () => {
    if (canvas.current) downloadCanvas(canvas.current).catch(() => notify('error', t('common_operation_failed')));
  };
  return (
    <div className="share-qr">
      <canvas ref={canvas} data-testid="share-qr" />
      <Button onClick={download} data-testid="share-download-qr">
        {t('share_download_qr')}
      </Button>
    </div>
  );
}

function RestrictedList({ books }: { books: LibraryBook[] }) {
  return (
    <ul className="share-restricted">
      {books.map((book) => (
        <li key={book.hash} data-testid="share-restricted-book">
          {book.title}
        </li>
      ))}
    </ul>
  );
}

type Stage = { kind: 'checking' } | { kind: 'restricted'; view: Exclude<CheckView, { kind: 'allowed' }> } | { kind: 'working'; done: number; total: number } | { kind: 'ready'; link: ShareLink };

export function SharePanel({ books, open, onClose }: SharePanelProps) {
  const { t } = useT();
  const deps = useShareDeps();
  const [stage, setStage] = useState<Stage>({ kind: 'checking' });
  const run = useRef(0);
  // The books as they were when the panel opened: a caller's new array on
  // every render must not start the check again.
  const opened = useRef(books);
  if (!open) opened.current = books;

  const share = async (restricted: LibraryBook[], id: number) => {
    setStage({ kind: 'working', done: 0, total: 0 });
    try {
      const link = await createShare(deps, opened.current, restricted, (done, total) => id === run.current && setStage({ kind: 'working', done, total }));
      if (id === run.current) setStage({ kind: 'ready', link });
    } catch (error) {
      if (id !== run.current) return;
      notify('error', (error as Error)?.message || t('common_operation_failed'));
      onClose();
    }
  };

  useEffect(() => {
    if (!open) return;
    const id = ++run.current;
    setStage({ kind: 'checking' });
    opened.current = books;
    void checkBooks(deps, opened.current).then((view) => {
      if (id !== run.current) return;
      if (view.kind === 'allowed') void share([], id);
      else setStage({ kind: 'restricted', view });
    });
    return () => {
      run.current++;
    };
  }, [open, deps]); // eslint-disable-line react-hooks/exhaustive-deps

  let title = '';
  let body: React.ReactNode = <Spin />;
  let footer: React.ReactNode = null;
  if (stage.kind === 'working') {
    body =
      stage.total > 0 && stage.done < stage.total ? (
        <p>
          <Trans i18n={i18n} i18nKey="share_processing_files" values={{ completed: stage.done, total: stage.total }} components={{ bold: <strong /> }} />
        </p>
      ) : (
        <p>{t('share_preparing')}</p>
      );
  } else if (stage.kind === 'restricted') {
    const { view } = stage;
    const count = view.restricted.length;
    const text = count === 1 ? t('share_file_restricted') : t('share_files_restricted', { count });
    title = view.kind === 'none' ? t('share_generate_failed') : t('share_only_compliant');
    body = (
      <>
        {count > 0 && <p data-testid="share-restricted-text">{text}</p>}
        {opened.current.length > 1 && <RestrictedList books={view.restricted} />}
      </>
    );
    footer =
      view.kind === 'none' ? (
        <Button type="primary" onClick={onClose} data-testid="share-got-it">
          {t('common_got_it')}
        </Button>
      ) : (
        <>
          <Button onClick={onClose}>{t('common_cancel')}</Button>
          <Button type="primary" onClick={() => void share(view.restricted, run.current)} data-testid="share-continue">
            {t('share_continue')}
          </Button>
        </>
      );
  } else if (stage.kind === 'ready') {
    const { link } = stage;
    title = link.title;
    body = (
      <div className="share-ready" data-testid="share-ready">
        <p className="share-link">
          {t('share_link_label')}{' '}
          <span data-testid="share-url">{link.url}</span>
        </p>
        <QrImage url={link.url} />
      </div>
    );
    footer = (
      <Button type="primary" onClick={() => copyText(link.url, () => notify('success', t('common_copied')))} data-testid="share-copy-link">
        {t('share_copy_link')}
      </Button>
    );
  }
  return (
    <Modal open={open} title={title} onCancel={onClose} footer={footer} maskClosable={false} destroyOnHidden width={420} data-testid="share-panel">
      <div className="share-panel-body">{body}</div>
    </Modal>
  );
}

/** Asks the disclaimer before the first share (unless ticked away), then opens the panel; `onClosed` runs when either is dismissed. */
export function useShareDisclaimer(onClosed?: () => void): { open: boolean; setOpen(open: boolean): void; renderPanel(books: LibraryBook[]): React.ReactNode } {
  const { t } = useT();
  const [open, setPanelOpen] = useState(false);
  const [asking, setAsking] = useState(false);
  const setOpen = (next: boolean) => {
    if (!next) {
      setPanelOpen(false);
      return onClosed?.();
    }
    if (getCache(DISCLAIMER_FLAG) === true) setPanelOpen(true);
    else setAsking(true);
  };
  const renderPanel = (books: LibraryBook[]) => (
    <>
      <Modal
        open={asking}
        title={t('share_disclaimer')}
        okText={t('share_agree_and_continue')}
        onOk={() => {
          setAsking(false);
          setPanelOpen(true);
        }}
        onCancel={() => {
          setAsking(false);
          onClosed?.();
        }}
        okButtonProps={{ 'data-testid': 'share-agree' } as never}
      >
        <p>{t('share_disclaimer_desc')}</p>
        <Checkbox onChange={(e) => setCache(DISCLAIMER_FLAG, e.target.checked)} data-testid="share-dont-remind">
          {t('common_dont_remind')}
        </Checkbox>
      </Modal>
      <SharePanel books={books} open={open} onClose={() => setOpen(false)} />
    </>
  );
  return { open, setOpen, renderPanel };
}
