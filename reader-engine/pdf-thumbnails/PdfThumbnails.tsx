// The side panel's page grid for a PDF book: its own copy of the document,
// opened only once the panel is first shown, drawing only the rows near the
// visible part and jumping the view to a clicked page.
import { Spin } from 'antd';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ComponentType } from 'react';
import { Document, Page, pdfjs } from 'react-pdf';
import { SAFE_DOCUMENT_OPTIONS, VENDOR_PATH } from '../pdf/index.ts';
import {
  CELL_HEIGHT,
  CELL_WIDTH,
  cellPosition,
  drawnPages,
  gridColumns,
  gridSize,
  scrollTopFor,
  THUMBNAIL_WIDTH,
  type PageRange,
} from './layout.ts';
import { CLOSED_PROMPT, PasswordPrompt, type PasswordAnswer, type PasswordDialogProps } from '../model/index.ts';

export const WORKER_SRC = `${VENDOR_PATH}pdf.worker.min.mjs`;

// The component library points the shared library at a worker of its own
// name when it loads; the app serves the worker only from the vendor path.
pdfjs.GlobalWorkerOptions.workerSrc = WORKER_SRC;

export const DOCUMENT_OPTIONS = {
  ...SAFE_DOCUMENT_OPTIONS,
  cMapUrl: `${VENDOR_PATH}cmaps/`,
  cMapPacked: true,
  standardFontDataUrl: `${VENDOR_PATH}standard_fonts/`,
};

export interface PdfThumbnailsProps {
  file: Blob;
  bookKey: string;
  /** The side panel's width in percent of the window width. */
  panelWidth: number;
  active: boolean;
  /** The reading progress's section index (0-based). */
  currentSection: number;
  /** The view's page change, given the page index. */
  onGoTo(index: number): void;
  /** Asks for the password when the one that opened the book is missing or refused. */
  passwordDialog: ComponentType<PasswordDialogProps>;
  /** A user action worth logging, with its details. */
  onAction?(action: string, detail: Record<string, unknown>): void;
  /** The document could not be loaded. */
  onError?(error: Error): void;
}

function useWindowWidth(): number {
  const [width, setWidth] = useState(() => window.innerWidth);
  useEffect(() => {
    const update = () => setWidth(window.innerWidth);
    window.addEventListener('resize', update);
    return () => window.removeEventListener('resize', update);
  }, []);
  return width;
}

export function PdfThumbnails({
  file,
  bookKey,
  panelWidth,
  active,
  currentSection,
  onGoTo,
  passwordDialog: PasswordDialog,
  onAction,
  onError,
}: PdfThumbnailsProps) {
  const windowWidth = useWindowWidth();
  const { columns, padding } = gridColumns((panelWidth / 100) * windowWidth);
  const [pages, setPages] = useState(0);
  const [current, setCurrent] = useState(currentSection + 1);
  const [created, setCreated] = useState(active);
  const [range, setRange] = useState<PageRange>({ first: 1, last: 0 });
  const [prompt, setPrompt] = useState(CLOSED_PROMPT);
  const scroller = useRef<HTMLDivElement>(null);
  const frame = useRef(0);
  const clicked = useRef(false);

  const password = useMemo(() => new PasswordPrompt(bookKey, setPrompt), [bookKey]);
  useEffect(() => () => password.dispose(), [password]);
  // The library also takes an error, which ends the loading; its typing only admits text.
  const onPassword = useCallback(
    (answer: (password: string | null) => void, reason: number) => password.ask(answer as PasswordAnswer, reason),
    [password],
  );

  useEffect(() => {
    if (active) setCreated(true);
  }, [active]);

  useEffect(() => {
    if (clicked.current) {
      clicked.current = false;
      return;
    }
    setCurrent(currentSection + 1);
  }, [currentSection]);

  const measure = useCallback(() => {
    const el = scroller.current;
    if (el) setRange(drawnPages(el.scrollTop, el.clientHeight, columns, pages));
  }, [columns, pages]);

  useLayoutEffect(measure, [measure]);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const onScroll = () => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      measure();
    });
  };

  // Only on showing the panel (or once the pages are known): later progress leaves the scroll alone.
  const known = pages > 0;
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!active || !known || !el) return;
    el.scrollTop = scrollTopFor(current, columns);
    measure();
  }, [active, known]);

  const select = (page: number) => {
    // The view's progress answer to this click must not move the mark again.
    clicked.current = currentSection + 1 !== page;
    setCurrent(page);
    onGoTo(page - 1);
    onAction?.('click_reader_contents', { format: 'thumbnails' });
  };

  const size = gridSize(pages, columns);
  const cells: number[] = [];
  for (let page = range.first; page <= range.last; page++) cells.push(page);

  return (
    <div ref={scroller} className="pdf-thumbnails" style={{ height: '100%', overflowY: 'auto' }} onScroll={onScroll}>
      {created && (
        <Document
          file={file}
          options={DOCUMENT_OPTIONS}
          onPassword={onPassword}
          onLoadSuccess={(doc: { numPages: number }) => setPages(doc.numPages)}
          onLoadError={(error: Error) => onError?.(error)}
          loading={
            <div className="flex justify-center py-8">
              <Spin />
            </div>
          }
        >
          <div style={{ paddingLeft: padding, paddingRight: padding }}>
            <div className="pdf-thumbnails-grid" style={{ position: 'relative', width: size.width, height: size.height }}>
              {cells.map((page) => (
                <ThumbnailCell key={page} page={page} columns={columns} current={page === current} onSelect={select} />
              ))}
            </div>
          </div>
        </Document>
      )}
      <PasswordDialog
        open={prompt.open}
        incorrect={prompt.incorrect}
        onConfirm={(text) => password.confirm(text)}
        onCancel={() => password.cancel()}
      />
    </div>
  );
}

interface ThumbnailCellProps {
  page: number;
  columns: number;
  current: boolean;
  onSelect(page: number): void;
}

function ThumbnailCell({ page, columns, current, onSelect }: ThumbnailCellProps) {
  const { left, top } = cellPosition(page, columns);
  return (
    <div
      className={`pdf-thumbnail flex cursor-pointer flex-col items-center justify-center gap-1 rounded-lg ${current ? 'bg-primary' : 'hover:bg-base-200'}`}
      data-page={page}
      aria-current={current ? 'page' : undefined}
      style={{ position: 'absolute', left, top, width: CELL_WIDTH, height: CELL_HEIGHT }}
      onClick={() => onSelect(page)}
    >
      <Page
        pageNumber={page}
        width={THUMBNAIL_WIDTH}
        renderMode="canvas"
        renderTextLayer={false}
        renderAnnotationLayer={false}
        loading={<Spin size="small" />}
        error={<div className="text-xs">InValid Page</div>}
      />
      <div style={{ fontSize: 13 }}>{page}</div>
    </div>
  );
}
