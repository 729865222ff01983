import { Suspense, useEffect, type ReactNode } from 'react';
import { useT } from '@/core/i18n';
import { usePathname } from '@/core/router';
import { useImportStore, useVoiceStore } from '@/core/stores';
import { Spinner } from '@/app/components/covers';
import { ImportProgressPanel } from './ImportProgressPanel.tsx';
import { LibrarySidebar } from './sidebar/LibrarySidebar.tsx';
import './shelfFeatures.tsx';
import { ShareHost } from './share';
import './layout.css';

// Leaving the page would lose the books being imported.
function useImportUnloadGuard(): void {
  const importing = useImportStore((state) => state.importingStatus === 1);
  useEffect(() => {
    if (!importing) return;
    const guard = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', guard);
    return () => window.removeEventListener('beforeunload', guard);
  }, [importing]);
}

// Every page under /library: the sidebar, the page, and the import's progress.
// No widget-library provider here: each page brings its own, with the one message bridge.
export default function LibraryLayout({ children }: { children?: ReactNode }) {
  const { t } = useT();
  const path = usePathname();
  useImportUnloadGuard();

  useEffect(() => {
    document.title = t('common_app_title');
  }, [t]);

  const onVoicesPage = path.startsWith('/library/voices');
  useEffect(() => {
    if (!onVoicesPage) void useVoiceStore.getState().fetchVoices();
  }, [onVoicesPage]);

  return (
    <div className="library-layout" data-testid="library-layout">
      <LibrarySidebar />
      <div className="library-content">
        <Suspense
          fallback={
            <div className="library-content-loading">
              <Spinner />
            </div>
          }
        >
          {children}
        </Suspense>
      </div>
      <ImportProgressPanel />
      <ShareHost />
    </div>
  );
}
