// The book detail page: the item, its editions in the chosen stores and the
// action that fits — read, download from the store's page, or buy elsewhere.
import { Button, Pagination, Spin } from 'antd';
import { useEffect, useState } from 'react';
import { openHttpUrl } from '@/core/bridge';
import { buildSettings } from '@/core/env';
import { appEventBus, AppEvents } from '@/core/events';
import { translate, useT } from '@/core/i18n';
import { detailFacts, editionsFor, resolveEditions, storeSearchUrl, type EditionMatch } from '../detail.ts';
import { searchFlow, useFindBooksStore } from '../searchFlow.ts';
import { readCachedStores } from '../storeChoice.ts';
import { openStoreStream } from '../streams.ts';
import { PAGE_SIZE, type StoreBook } from '../types.ts';
import { useBookReading } from '../useBookReading.ts';
import { Description } from './Description.tsx';
import { StoreCover } from './StoreCover.tsx';

const failed = () => void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate('common_operation_failed') });

function editionQuery() {
  const { userStores, storeResultSize } = useFindBooksStore.getState();
  const cached = readCachedStores();
  const stores = (userStores.length ? userStores : cached.usersStores).map((s) => s.id);
  return { stores, size: userStores.length ? storeResultSize : cached.storeResultSize };
}

function buyElsewhere(item: StoreBook): void {
  const url = storeSearchUrl(buildSettings().storeSearchUrl, item);
  if (!url) return failed();
  openHttpUrl(url).catch(failed);
}

/** Editions of an AI item; null while they are searched. */
function useEditions(item: StoreBook): EditionMatch | null {
  const [result, setResult] = useState<EditionMatch | null>(item.s3Id ? { match: item, others: [] } : null);
  useEffect(() => {
    if (item.s3Id) return;
    const controller = new AbortController();
    editionsFor(item, { preloader: searchFlow().preloader, open: openStoreStream, query: editionQuery() }, controller.signal).then(
      (editions) => !controller.signal.aborted && setResult(resolveEditions(item, editions)),
      () => !controller.signal.aborted && setResult({ match: null, others: [] }),
    );
    return () => controller.abort();
  }, [item]);
  return result;
}

function BookHead({ book, children }: { book: StoreBook; children?: React.ReactNode }) {
  const { t } = useT();
  const facts = detailFacts(book);
  return (
    <div className="store-detail-head" data-testid="store-detail-book" data-title={book.title}>
      <StoreCover cover={book.cover} title={book.title} />
      <div className="store-detail-info">
        <h1 data-testid="store-detail-title">{book.title || t('common_unknown')}</h1>
        <div>{book.author || t('common_unknown')}</div>
        {book.recommendedWords ? <div className="store-result-words">{book.recommendedWords}</div> : null}
        {children}
        {book.description ? <Description html={book.description} /> : null}
        {facts ? (
          <dl className="store-facts" data-testid="store-detail-facts">
            {facts.map((fact) => (
              <div key={fact.key} style={{ display: 'contents' }}>
                <dt>{t(fact.key)}</dt>
                <dd>{fact.value}</dd>
              </div>
            ))}
          </dl>
        ) : null}
      </div>
    </div>
  );
}

export function DetailView({ item, onBack }: { item: StoreBook; onBack(): void }) {
  const { t } = useT();
  const editions = useEditions(item);
  const { downloading, read } = useBookReading();
  const [chosen, setChosen] = useState<StoreBook | null>(null);
  const [page, setPage] = useState(1);

  const shown = chosen ?? editions?.match ?? item;
  const readButton = (book: StoreBook) => (
    <Button type="primary" loading={downloading} onClick={() => void read(book)} data-testid="store-detail-read">
      {downloading ? t('common_downloading') : book.s3Id ? t('library_start_reading') : t('find_books_to_download')}
    </Button>
  );
  const action = !editions ? (
    <Spin data-testid="store-detail-searching" />
  ) : chosen || editions.match ? (
    readButton(shown)
  ) : (
    <div className="store-detail-buy">
      <Button type="primary" onClick={() => buyElsewhere(item)} data-testid="store-detail-buy">
        {t('find_books_buy_now')}
      </Button>
      <p>{t('find_books_not_in_library')}</p>
    </div>
  );
  const others = editions?.others ?? [];

  return (
    <main className="store-detail-page" data-testid="route-libraryDetail">
      <div>
        <Button onClick={chosen ? () => setChosen(null) : onBack} data-testid="store-detail-back">
          {t('common_back')}
        </Button>
      </div>
      <BookHead book={shown}>{action}</BookHead>
      {!chosen && others.length > 0 ? (
        <section data-testid="store-detail-editions">
          <h2>{editions?.match ? t('find_books_more_editions') : t('find_books_no_match')}</h2>
          <div className="store-results">
            {others.slice((page - 1) * PAGE_SIZE, page * PAGE_SIZE).map((book, i) => (
              <button key={`${book.storeId ?? ''}:${book.s3Id ?? book.title}:${i}`} type="button" className="store-result" data-testid="store-edition" onClick={() => setChosen(book)}>
                <StoreCover cover={book.cover} title={book.title} />
                <span className="store-result-text">
                  <span className="store-result-title">{book.title}</span>
                  <span className="store-result-author">{book.author || t('common_unknown')}</span>
                  <span className="store-result-facts">{[book.storeName, book.format].filter(Boolean).join(' · ')}</span>
                </span>
              </button>
            ))}
          </div>
          {others.length > PAGE_SIZE ? <Pagination current={page} pageSize={PAGE_SIZE} total={others.length} showSizeChanger={false} onChange={setPage} /> : null}
        </section>
      ) : null}
    </main>
  );
}
