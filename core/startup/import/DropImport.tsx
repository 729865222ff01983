// The drop overlay. In the desktop the shell reports outside drags (the web
// view sees none of them) and hands the files over itself; in a browser the
// document's drag events drive it and the dropped files are imported here.
import { useEffect, useRef, useState } from 'react';
import { Icon } from '@/core/icons';
import { isDesktopHost, listen, ShellEvents } from '@/core/bridge';
import { SUPPORTED_BOOK_EXTENSIONS } from '@/core/appService';
import { useT } from '@/core/i18n';
import { isModalVisible } from './modal.ts';
import { SerialTaskQueue } from './queue.ts';
import './drop.css';

const LEAVE_DELAY_MS = 160;

interface Props {
  enabled: boolean;
  shelfReady(): boolean;
  importFiles(files: readonly File[], options: { importType: 'drag' }): Promise<unknown>;
}

const carriesFiles = (event: DragEvent) => !!event.dataTransfer && [...event.dataTransfer.types].includes('Files');

export function DropImport({ enabled, shelfReady, importFiles }: Props) {
  const { t } = useT();
  const [shown, setShown] = useState(false);
  const live = useRef({ enabled, shelfReady, importFiles });
  live.current = { enabled, shelfReady, importFiles };
  const active = enabled;

  useEffect(() => {
    if (!active) {
      setShown(false);
      return;
    }
    const usable = () => live.current.enabled && live.current.shelfReady();
    if (isDesktopHost()) {
      let stop: (() => Promise<void>) | null = null;
      let ended = false;
      void listen<{ type?: string }>(ShellEvents.webviewDrag, ({ payload }) => {
        const over = payload?.type === 'enter' || payload?.type === 'over';
        setShown(over && usable() && !isModalVisible());
      }).then(
        (unlisten) => (ended ? void unlisten() : (stop = unlisten)),
        () => {},
      );
      return () => {
        ended = true;
        void stop?.().catch(() => {});
      };
    }
    const requests = new SerialTaskQueue();
    let entered = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onEnter = (event: DragEvent) => {
      if (!carriesFiles(event) || !usable()) return;
      clearTimeout(timer);
      if (isModalVisible()) {
        entered = 0;
        setShown(false);
        return;
      }
      entered++;
      setShown(true);
    };
    const onOver = (event: DragEvent) => {
      if (carriesFiles(event) && usable()) event.preventDefault();
    };
    const onLeave = () => {
      entered = Math.max(0, entered - 1);
      if (entered === 0) timer = setTimeout(() => setShown(false), LEAVE_DELAY_MS);
    };
    const onDrop = (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      event.preventDefault();
      entered = 0;
      setShown(false);
      const target = event.target instanceof Element ? event.target : null;
      if (!usable() || isModalVisible() || target?.closest('.ant-upload')) return;
      const files = [...(event.dataTransfer?.files ?? [])];
      void requests.run(() => live.current.importFiles(files, { importType: 'drag' }));
    };
    document.addEventListener('dragenter', onEnter);
    document.addEventListener('dragover', onOver);
    document.addEventListener('dragleave', onLeave);
    document.addEventListener('drop', onDrop);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('dragenter', onEnter);
      document.removeEventListener('dragover', onOver);
      document.removeEventListener('dragleave', onLeave);
      document.removeEventListener('drop', onDrop);
    };
  }, [active]);

  if (!shown) return null;
  return (
    <div className="import-drop-overlay" data-testid="import-drop-overlay">
      <div className="import-drop-overlay-box">
        <Icon name="upload" className="import-drop-overlay-icon" aria-hidden />
        <div className="import-drop-overlay-title">{t('library_import_release')}</div>
        <div className="import-drop-overlay-formats">{SUPPORTED_BOOK_EXTENSIONS.map((ext) => `.${ext}`).join(', ')}...</div>
      </div>
    </div>
  );
}
