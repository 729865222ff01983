import { useEffect } from 'react';
import { openHttpUrl } from '@/core/bridge';
import { appEventBus, AppEvents } from '@/core/events';
import { translate, useT } from '@/core/i18n';
import { useRouter } from '@/core/router';
import { WithAntdProvider } from '@/core/theme';
import { writeDetailItem } from '../store-search/detail.ts';
import { searchFlow, useFindBooksStore } from '../store-search/searchFlow.ts';
import { useStoreSearchGuard } from '../store-search/guard.ts';
import { useStoreList } from '../store-search/useStoreList.ts';
import type { StoreBook } from '../store-search/types.ts';
import { Disclaimer } from '../store-search/components/Disclaimer.tsx';
import { ResultView } from '../store-search/components/ResultView.tsx';
import { MainSearchBox } from '../store-search/components/SearchBox.tsx';
import { StoreSettings } from '../store-search/components/StoreSettings.tsx';
import { Tips } from '../store-search/components/Tips.tsx';
import '../store-search/store-search.css';

const failed = () => void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate('common_operation_failed') });

export default WithAntdProvider(function FindBooksPage() {
  const { t } = useT();
  const router = useRouter();
  const allowed = useStoreSearchGuard();
  const flow = searchFlow();
  const searchType = useFindBooksStore((s) => s.searchType);
  useStoreList(allowed, () => router.replace('/library'));
  useEffect(() => () => flow.detach(), [flow]);

  if (!allowed) return null;

  const open = (book: StoreBook) => {
    if (!book.ai && !book.s3Id) {
      if (book.detailUrl) openHttpUrl(book.detailUrl).catch(failed);
      else failed();
      return;
    }
    writeDetailItem(book);
    router.push('/library/libraryDetail');
  };

  return (
    <main className="store-search-page" data-testid="route-libraryFindBooks" data-view={searchType}>
      {searchType === 'main' ? (
        <section className="store-main-view">
          <div className="store-main-head">
            <h1>{t('nav_find_books')}</h1>
            <StoreSettings />
          </div>
          <MainSearchBox onSearch={flow.search} />
          <Tips onPick={flow.search} />
          <Disclaimer />
        </section>
      ) : (
        <ResultView flow={flow} onOpen={open} />
      )}
    </main>
  );
});
