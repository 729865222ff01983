// The shelf's sticky bar: the search box with its history, the type and sort pickers.
import { Button, Dropdown, Input } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useT } from '@/core/i18n';
import { SHELF_TYPES, type ShelfType } from '../shelf/items.ts';
import { SHELF_SORTS, type ShelfSort } from '../shelf/sort.ts';
import { sortOrderLabel, useShelfFilterStore } from '../shelf/filterStore.ts';
import { addToHistory, readSearchHistory, saveSearchHistory } from '../shelf/searchHistory.ts';

const SEARCH_DELAY = 800;

const TYPE_KEYS: Record<ShelfType, string> = {
  'All Files': 'library_type_all',
  PDF: 'library_type_pdf',
  EPUB: 'library_type_epub',
  TXT: 'library_type_txt',
  Groups: 'library_type_groups',
  'Web Page': 'library_type_web',
};

const SORT_KEYS: Record<ShelfSort, string> = {
  'Date Added': 'library_sort_date_added',
  'Date Updated': 'library_sort_date_updated',
  'Last Read': 'library_sort_last_read',
  Alphabetical: 'library_sort_alphabetical',
  Progress: 'library_sort_progress',
};

function SearchBox() {
  const { t } = useT();
  const setSearchValue = useShelfFilterStore((s) => s.setSearchValue);
  const [text, setText] = useState('');
  const [history, setHistory] = useState<string[]>(() => readSearchHistory());
  const [focused, setFocused] = useState(false);
  const composing = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const search = (value: string) => {
    if (timer.current) clearTimeout(timer.current);
    const trimmed = value.trim();
    if (trimmed) {
      const next = addToHistory(readSearchHistory(), trimmed);
      saveSearchHistory(next);
      setHistory(next);
    }
    setSearchValue(value);
  };

  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);

  const change = (value: string) => {
    setText(value);
    if (timer.current) clearTimeout(timer.current);
    if (!value) {
      setSearchValue('');
      return;
    }
    if (composing.current) return;
    timer.current = setTimeout(() => search(value), SEARCH_DELAY);
  };

  const remove = (entry: string) => {
    const next = readSearchHistory().filter((e) => e !== entry);
    saveSearchHistory(next);
    setHistory(next);
  };

  return (
    <div className="shelf-search">
      <Input
        allowClear
        value={text}
        placeholder={t('common_search')}
        data-testid="shelf-search"
        onFocus={() => setFocused(true)}
        onBlur={() => setTimeout(() => setFocused(false), 150)}
        onChange={(e) => change(e.target.value)}
        onCompositionStart={() => (composing.current = true)}
        onCompositionEnd={(e) => {
          composing.current = false;
          change((e.target as HTMLInputElement).value);
        }}
        onPressEnter={() => search(text)}
      />
      {focused && !text && history.length > 0 ? (
        <ul className="shelf-search-history" data-testid="shelf-search-history">
          {history.map((entry) => (
            <li key={entry}>
              <button
                type="button"
                className="shelf-search-history-entry"
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  setText(entry);
                  search(entry);
                }}
              >
                {entry}
              </button>
              <button
                type="button"
                className="shelf-search-history-remove"
                aria-label={t('common_delete')}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => remove(entry)}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

export function FilterBar() {
  const { t } = useT();
  const type = useShelfFilterStore((s) => s.selectedType);
  const sort = useShelfFilterStore((s) => s.selectedSort);
  const order = useShelfFilterStore((s) => s.sortOrder);
  const chooseType = useShelfFilterStore((s) => s.chooseType);
  const chooseSort = useShelfFilterStore((s) => s.chooseSort);
  const label = sortOrderLabel(sort, order);
  return (
    <div className="shelf-filter-bar" data-testid="shelf-filter-bar">
      <SearchBox />
      <Dropdown
        trigger={['click']}
        menu={{
          selectable: true,
          selectedKeys: [type],
          items: SHELF_TYPES.map((key) => ({ key, label: t(TYPE_KEYS[key]) })),
          onClick: ({ key }) => chooseType(key as ShelfType),
        }}
      >
        <Button data-testid="shelf-type-picker">{t(TYPE_KEYS[type])}</Button>
      </Dropdown>
      <Dropdown
        trigger={['click']}
        menu={{
          selectable: true,
          selectedKeys: [sort],
          items: SHELF_SORTS.map((key) => ({ key, label: <span data-testid={`shelf-sort-${key}`}>{t(SORT_KEYS[key])}</span> })),
          onClick: ({ key }) => chooseSort(key as ShelfSort),
        }}
      >
        <Button data-testid="shelf-sort-picker">
          {t(SORT_KEYS[sort])} · <span data-testid="shelf-sort-order">{label.text ?? t(label.key!)}</span>
        </Button>
      </Dropdown>
    </div>
  );
}
