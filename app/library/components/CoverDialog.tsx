// The cover dialog: the service's suggestions, or an uploaded PNG or JPEG
// cropped to the cover's shape.
import { Button, Modal } from 'antd';
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { ShelfBook } from '@/core/db';
import { useT } from '@/core/i18n';
import { useLibraryStore } from '@/core/stores';
import { BookCover, Spinner } from '@/app/components/covers';
import { showMessage } from '../shelf/actions.ts';
import {
  COVER_EDITOR,
  COVER_POLL_MS,
  clampCrop,
  cropSourceRect,
  initialCrop,
  isAcceptedCoverFile,
  queryCoverSuggestions,
  zoomCrop,
  type CoverCandidate,
  type CoverChoice,
  type CoverSuggestions,
  type CropView,
} from '../shelf/cover.ts';
import { useShelfActions } from '../shelf/ShelfActionsProvider.tsx';
import { useShelfDialogStore } from './dialogStore.ts';

/** Polls the suggestions while the service is still making them. */
function useCoverSuggestions(book: ShelfBook): CoverSuggestions | null {
  const [state, setState] = useState<CoverSuggestions | null>(null);
  useEffect(() => {
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const run = async () => {
      const next = await queryCoverSuggestions(book).catch(() => ({ status: 'FAILED', candidates: [] }));
      if (!live) return;
      setState(next);
      if (next.status === 'GENERATING') timer = setTimeout(run, COVER_POLL_MS);
    };
    void run();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [book]);
  return state;
}

interface CropSource {
  url: string;
  width: number;
  height: number;
}

function CropView({ source, onConfirm, onCancel }: { source: CropSource; onConfirm(dataUrl: string): void; onCancel(): void }) {
  const { t } = useT();
  const [view, setView] = useState<CropView>(() => initialCrop(source.width, source.height));
  const drag = useRef<{ x: number; y: number; view: CropView } | null>(null);
  const image = useRef<HTMLImageElement>(null);
  const { area, frame, output } = COVER_EDITOR;

  const onPointerDown = (e: ReactPointerEvent) => {
    (e.target as Element).setPointerCapture?.(e.pointerId);
    drag.current = { x: e.clientX, y: e.clientY, view };
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    const start = drag.current;
    if (start) setView(clampCrop({ ...start.view, x: start.view.x + e.clientX - start.x, y: start.view.y + e.clientY - start.y }));
  };
  const confirm = () => {
    const canvas = document.createElement('canvas');
    canvas.width = output.width;
    canvas.height = output.height;
    const { sx, sy, sw, sh } = cropSourceRect(view, source.width);
    canvas.getContext('2d')!.drawImage(image.current!, sx, sy, sw, sh, 0, 0, output.width, output.height);
    onConfirm(canvas.toDataURL(output.type, output.quality));
  };

  return (
    <div className="shelf-cover-crop" data-testid="cover-crop">
      <div
        className="shelf-cover-crop-area"
        style={{ width: area.width, height: area.height }}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => (drag.current = null)}
        onWheel={(e) => setView((v) => zoomCrop(v, e.deltaY < 0 ? 1 : -1))}
      >
        <img
          ref={image}
          src={source.url}
          alt=""
          draggable={false}
          style={{ left: view.x, top: view.y, width: view.baseWidth * view.zoom, height: view.baseHeight * view.zoom }}
        />
        <span className="shelf-cover-crop-frame" style={{ left: frame.left, top: frame.top, width: frame.width, height: frame.height }} />
      </div>
      <div className="shelf-cover-crop-actions">
        <Button onClick={onCancel}>{t('common_cancel')}</Button>
        <Button type="primary" data-testid="cover-crop-confirm" onClick={confirm}>
          {t('common_confirm')}
        </Button>
      </div>
    </div>
  );
}

function loadImage(file: Blob): Promise<CropSource> {
  const url = URL.createObjectURL(file);
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve({ url, width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => {
      URL.revokeObjectURL(url);
      reject(new Error('Unreadable image'));
    };
    img.src = url;
  });
}

export function CoverDialog({ book: opened }: { book: ShelfBook }) {
  const { t } = useT();
  const close = useShelfDialogStore((s) => s.close);
  const { handleBookCoverUpdate } = useShelfActions();
  // The dialog acts on the shelf's current copy of the book.
  const book = useLibraryStore((s) => s.library.find((b) => b.bookId === opened.bookId && !b.sourceBookId)) ?? opened;
  const suggestions = useCoverSuggestions(opened);
  const currentUrl = book.remoteCoverImageUrl || book.coverImageUrl || '';
  const [choice, setChoice] = useState<CoverChoice>({ kind: 'unchanged' });
  const [crop, setCrop] = useState<CropSource | null>(null);
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => () => (crop ? URL.revokeObjectURL(crop.url) : undefined), [crop]);

  const pickFile = async (file: File | undefined) => {
    if (!file) return;
    if (!(await isAcceptedCoverFile(file))) return showMessage('error', t('profile_avatar_format_invalid'));
    try {
      setCrop(await loadImage(file));
    } catch {
      showMessage('error', t('profile_avatar_format_invalid'));
    }
  };

  const shown = choice.kind === 'crop' ? choice.dataUrl : choice.kind === 'candidate' ? choice.candidate.url : null;
  const isChosen = (c: CoverCandidate) => (choice.kind === 'candidate' ? choice.candidate.url === c.url : choice.kind === 'unchanged' && c.url === currentUrl);

  return (
    <Modal
      open
      width={crop ? 420 : 640}
      title={t('library_cover_edit')}
      okText={t('common_save')}
      okButtonProps={{ loading: busy, disabled: !!crop, 'data-testid': 'shelf-dialog-ok' } as never}
      onCancel={close}
      onOk={async () => {
        setBusy(true);
        const done = await handleBookCoverUpdate(book, choice, currentUrl);
        setBusy(false);
        if (done) close();
      }}
    >
      {crop ? (
        <CropView
          source={crop}
          onCancel={() => setCrop(null)}
          onConfirm={(dataUrl) => {
            setChoice({ kind: 'crop', dataUrl });
            setCrop(null);
          }}
        />
      ) : (
        <div className="shelf-cover-dialog" data-testid="cover-dialog" data-status={suggestions?.status ?? 'LOADING'}>
          <div className="shelf-cover-current">
            {shown ? <img src={shown} alt="" data-testid="cover-preview" /> : <BookCover book={book} />}
          </div>
          <ul className="shelf-cover-candidates">
            {(suggestions?.candidates ?? []).map((c) => (
              <li key={c.url}>
                <button
                  type="button"
                  className="shelf-cover-candidate"
                  data-testid="cover-candidate"
                  data-source={c.source}
                  aria-pressed={isChosen(c)}
                  onClick={() => setChoice({ kind: 'candidate', candidate: c })}
                >
                  <img src={c.url} alt="" />
                </button>
              </li>
            ))}
            {!suggestions || suggestions.status === 'GENERATING' ? (
              <li className="shelf-cover-candidate shelf-cover-generating" data-testid="cover-generating">
                <Spinner />
              </li>
            ) : null}
          </ul>
          <Button onClick={() => input.current?.click()} data-testid="cover-upload">
            {t('library_cover_upload')}
          </Button>
          <input
            ref={input}
            type="file"
            hidden
            accept={COVER_EDITOR.accept}
            data-testid="cover-file"
            onChange={(e) => {
              void pickFile(e.target.files?.[0]);
              e.target.value = '';
            }}
          />
        </div>
      )}
    </Modal>
  );
}
