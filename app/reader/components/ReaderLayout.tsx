import { useReaderStore } from '../store/reader.ts';
import { contentGeometry } from '../services/viewSettings.ts';
import { useViewersStore } from '../store/viewers.ts';
import { FootnotePopup } from './FootnotePopup.tsx';
import { VoxViewer } from './VoxViewer.tsx';

const MIN_ZONE_PX = 40;

export function ReaderLayout({ bookKey, onOpenSuccess }: { bookKey: string; onOpenSuccess(): void }) {
  const viewSettings = useReaderStore((s) => s.viewStates[bookKey]?.viewSettings) ?? {};
  const viewer = useViewersStore((s) => s.viewers[bookKey]);
  const { gapPx, sidePaddingPx } = contentGeometry(viewSettings, window.innerWidth);
  const zone = Math.max(MIN_ZONE_PX, gapPx);
  const scrolled = !!viewSettings.scrolled;
  return (
    <div className="bg-base-100 relative flex h-full w-full flex-col overflow-hidden" data-testid="reader-page">
      <div className="relative flex-1 overflow-hidden" style={{ paddingLeft: sidePaddingPx, paddingRight: sidePaddingPx }}>
        <VoxViewer bookKey={bookKey} onOpenSuccess={onOpenSuccess} />
        {!scrolled && (
          <>
            <button
              type="button"
              aria-hidden="true"
              tabIndex={-1}
              data-testid="page-zone-left"
              className="absolute inset-y-0 left-0 z-10 cursor-default opacity-0"
              style={{ width: zone }}
              onClick={() => void viewer?.view?.goLeft()}
            />
            <button
              type="button"
              aria-hidden="true"
              tabIndex={-1}
              data-testid="page-zone-right"
              className="absolute inset-y-0 right-0 z-10 cursor-default opacity-0"
              style={{ width: zone }}
              onClick={() => void viewer?.view?.goRight()}
            />
          </>
        )}
      </div>
      <FootnotePopup />
    </div>
  );
}
