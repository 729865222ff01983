// The result view: headline, progress of the search, the page of results
// shown (only that page is rendered), the AI suggestions.
import { Button, Pagination, Skeleton } from 'antd';
import { memo, useEffect, useState } from 'react';
import { useT } from '@/core/i18n';
import { useFindBooksStore, type SearchFlow } from '../searchFlow.ts';
import { PAGE_SIZE, type StoreBook } from '../types.ts';
import { formatSize } from '../detail.ts';
import { ResultSearchBox } from './SearchBox.tsx';
import { StoreCover } from './StoreCover.tsx';

const TYPE_STEP = 2;
const TYPE_EVERY_MS = 15;

/** The analysis typed out two characters every 15 ms. */
function useTypedText(text: string): string {
  const [shown, setShown] = useState(0);
  useEffect(() => {
    if (shown >= text.length) {
      if (shown > text.length) setShown(text.length);
      return;
    }
    const timer = setTimeout(() => setShown((n) => Math.min(text.length, n + TYPE_STEP)), TYPE_EVERY_MS);
    return () => clearTimeout(timer);
  }, [text, shown]);
  return text.slice(0, shown);
}

const ResultRow = memo(function ResultRow({ book, onOpen }: { book: StoreBook; onOpen(book: StoreBook): void }) {
  const { t } = useT();
  const facts = [book.storeName, book.format, formatSize(book.fileSize), book.price !== undefined && book.price !== '' ? `${book.price} ${book.priceUnit ?? ''}`.trim() : '']
    .filter(Boolean)
    .join(' · ');
  return (
    <button type="button" className="store-result" data-testid="store-result" data-title={book.title} onClick={() => onOpen(book)}>
      <StoreCover cover={book.cover} title={book.title} />
      <span className="store-result-text">
        <span className="store-result-title">{book.title}</span>
        <span className="store-result-author">{book.author || t('common_unknown')}</span>
        {book.recommendedWords ? <span className="store-result-words">{book.recommendedWords}</span> : null}
        {facts ? <span className="store-result-facts">{facts}</span> : null}
      </span>
    </button>
  );
});

function SearchProgress({ flow }: { flow: SearchFlow }) {
  const { t } = useT();
  const status = useFindBooksStore((s) => s.searchStatus);
  const loaded = useFindBooksStore((s) => s.loadedStores);
  const all = useFindBooksStore((s) => s.askedStores);
  const analysis = useTypedText(useFindBooksStore((s) => s.analyText));
  return (
    <div className="store-progress" data-testid="store-search-status" data-status={status}>
      {status === 'checking' ? <span className="store-analysis">{analysis}</span> : null}
      {status === 'searching' ? <span>{t('find_books_searching', { loaded, all })}</span> : null}
      {status === 'end' ? <span>{t('find_books_search_complete')}</span> : null}
      {status === 'ai_search_error' ? (
        <>
          <span>{t('find_books_search_interrupted')}</span>
          <Button size="small" onClick={flow.retry} data-testid="store-search-retry">
            {t('common_retry')}
          </Button>
        </>
      ) : null}
      {status === 'checking' || status === 'searching' || status === 'ai_searching' ? (
        <Button size="small" onClick={flow.stop} data-testid="store-search-stop">
          {t('common_stop')}
        </Button>
      ) : null}
    </div>
  );
}

export function ResultView({ flow, onOpen }: { flow: SearchFlow; onOpen(book: StoreBook): void }) {
  const { t } = useT();
  const { searchText, searchStatus, searchResult, allSearchResult, currentPage, aiRecommendedWord, suggestion, stopped } = useFindBooksStore();
  const ai = searchStatus === 'ai_searching' || searchStatus === 'ai_end' || (searchStatus === 'ai_search_error' && allSearchResult.some((b) => b.ai));
  const waiting = (searchStatus === 'checking' || searchStatus === 'searching') && allSearchResult.length === 0;
  const finished = searchStatus === 'end' || searchStatus === 'end_hidden' || searchStatus === 'ai_end' || searchStatus === 'ai_search_error';
  return (
    <section className="store-result-view" data-testid="store-result-view">
      <div className="store-result-top">
        <Button onClick={flow.back} data-testid="store-search-back">
          {t('common_back')}
        </Button>
        <ResultSearchBox initial={searchText} onSearch={flow.search} />
      </div>
      {allSearchResult.length > 0 ? (
        <h2 className="store-headline" data-testid="store-headline">
          {aiRecommendedWord || t('find_books_books_found', { keyword: searchText })}
        </h2>
      ) : null}
      <SearchProgress flow={flow} />
      {waiting ? (
        <div data-testid="store-skeleton">
          {[0, 1, 2, 3].map((i) => (
            <Skeleton key={i} avatar active paragraph={{ rows: 2 }} />
          ))}
        </div>
      ) : null}
      <div className="store-results" data-testid="store-results">
        {searchResult.map((book, i) => (
          <ResultRow key={`${book.storeId ?? ''}:${book.s3Id ?? book.detailUrl ?? book.title}:${i}`} book={book} onOpen={onOpen} />
        ))}
      </div>
      {finished && allSearchResult.length === 0 ? (
        <p className="store-empty" data-testid="store-empty">
          {stopped ? t('find_books_try_new_search') : t('find_books_no_results')}
        </p>
      ) : null}
      {!ai && allSearchResult.length > PAGE_SIZE ? (
        <Pagination current={currentPage} pageSize={PAGE_SIZE} total={allSearchResult.length} showSizeChanger={false} onChange={flow.setPage} data-testid="store-pager" />
      ) : null}
      {suggestion.length > 0 ? (
        <div className="store-tips" data-testid="store-suggestions">
          <span>{t('find_books_try_also')}</span>
          {suggestion.map((text) => (
            <button key={text} type="button" className="store-chip" onClick={() => flow.search(text)}>
              {text}
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
