import { lazy, Suspense, useEffect, useRef, useState, type PointerEvent } from 'react';
import { useT } from '@/core/i18n';
import { DRAG_THRESHOLD_PX, SCRUB_SNAP_BACK_MS, fractionAtPointer, pageNumberText, shownFraction } from '../services/bars.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useNoticesStore } from '../store/notices.ts';
import { useReaderStore } from '../store/reader.ts';
import { useTTSStore } from '../store/tts.ts';
import '../tts/panel/install.ts';
import { ListenButton } from '../tts/panel/ListenButton.tsx';
import { followBook, useSpeechLoadStore } from '../tts/panel/loading.ts';

export const FOOTER_HEIGHT = 66;

// Speech loads after the book's first page, or with its first use.
const ReadAloudPanel = lazy(() => import('../tts/panel/ReadAloudPanel.tsx').then((m) => ({ default: m.ReadAloudPanel })));

function ReadAloud({ bookKey }: { bookKey: string }) {
  const ready = useSpeechLoadStore((s) => !!s.ready[bookKey]);
  useEffect(() => followBook(bookKey), [bookKey]);
  if (!ready) return <ListenButton bookKey={bookKey} />;
  return (
    <Suspense fallback={<ListenButton bookKey={bookKey} />}>
      <ReadAloudPanel bookKey={bookKey} />
    </Suspense>
  );
}

function ProgressBar({ bookKey }: { bookKey: string }) {
  const real = useBookDataStore((s) => s.booksData[bookKey]?.config?.fraction ?? 0);
  const [pointer, setPointer] = useState<number | null>(null);
  const press = useRef<{ x: number; dragging: boolean } | null>(null);
  const snapBack = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shown = shownFraction(pointer, real);

  useEffect(() => {
    if (pointer !== null && !press.current && shown === real) setPointer(null);
  }, [pointer, shown, real]);
  useEffect(() => () => void (snapBack.current && clearTimeout(snapBack.current)), []);

  const at = (e: PointerEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    return fractionAtPointer(e.clientX, box.left, box.width);
  };
  const down = (e: PointerEvent<HTMLDivElement>) => {
    if (snapBack.current) clearTimeout(snapBack.current);
    e.currentTarget.setPointerCapture?.(e.pointerId);
    press.current = { x: e.clientX, dragging: false };
  };
  const move = (e: PointerEvent<HTMLDivElement>) => {
    const p = press.current;
    if (!p) return;
    if (!p.dragging && Math.abs(e.clientX - p.x) <= DRAG_THRESHOLD_PX) return;
    p.dragging = true;
    setPointer(at(e));
  };
  const up = (e: PointerEvent<HTMLDivElement>) => {
    if (!press.current) return;
    press.current = null;
    const fraction = at(e);
    setPointer(fraction);
    void useReaderStore.getState().getView(bookKey)?.goToFraction(fraction);
    snapBack.current = setTimeout(() => setPointer(null), SCRUB_SNAP_BACK_MS);
  };

  return (
    <div
      className="relative h-4 w-full cursor-pointer touch-none"
      role="slider"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown * 100)}
      data-testid="reader-progress-bar"
      onPointerDown={down}
      onPointerMove={move}
      onPointerUp={up}
      onPointerCancel={() => (press.current = null)}
    >
      <div className="bg-base-300 absolute inset-x-0 top-1/2 h-1 -translate-y-1/2 rounded" />
      <div className="bg-primary absolute left-0 top-1/2 h-1 -translate-y-1/2 rounded" style={{ width: `${shown * 100}%` }} />
    </div>
  );
}

export function FooterBar({ bookKey }: { bookKey: string }) {
  const progress = useReaderStore((s) => s.viewStates[bookKey]?.progress ?? null);
  const format = useBookDataStore((s) => s.booksData[bookKey]?.book?.format);
  const isPDF = useBookDataStore((s) => !!s.booksData[bookKey]?.bookDoc?.isPDF);
  const speaking = useTTSStore((s) => s.speakStatus === 'start');
  const text = pageNumberText(progress, format);
  return (
    <footer className="bg-base-100 flex flex-col items-center justify-center gap-1 px-6 text-sm" style={{ height: FOOTER_HEIGHT }} data-testid="reader-footer">
      {(!isPDF || speaking) && <ProgressBar bookKey={bookKey} />}
      <div className="flex w-full items-center justify-center gap-3">
        {text && <span data-testid="reader-page-number">{text}</span>}
        <ReadAloud bookKey={bookKey} />
      </div>
    </footer>
  );
}

/** The hint and the conversion line, above the footer whether the bars show or not. */
export function FooterNotices() {
  const { t } = useT();
  const hint = useNoticesStore((s) => s.hint);
  const conversion = useNoticesStore((s) => s.conversion);
  if (!hint && !conversion) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 z-20 flex flex-col items-center gap-1 text-xs" style={{ bottom: FOOTER_HEIGHT + 4 }}>
      {conversion && (
        <span className="bg-base-200 rounded px-2 py-1" data-testid="reader-conversion">
          {conversion.kind === 'pdf' ? `${t('reader_pdf_converting')} ${Math.round(conversion.percent)}%` : t('ai_layout_processing')}
        </span>
      )}
      {hint && (
        <span className="bg-base-200 rounded px-2 py-1" data-testid="reader-hint">
          {hint}
        </span>
      )}
    </div>
  );
}
