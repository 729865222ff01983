// The two search boxes: two lines on the main view (a third line is refused),
// one line of 200 units on the result view with the history while focused.
import { Button, Input, Popover } from 'antd';
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useT } from '@/core/i18n';
import { cutToUnits } from '../boxLimit.ts';
import { clearHistory, readHistory, removeHistory } from '../history.ts';

const MAIN_LINES = 2;

function History({ onPick, onChange }: { onPick(text: string): void; onChange?(): void }) {
  const { t } = useT();
  const [entries, setEntries] = useState(readHistory);
  if (entries.length === 0) return null;
  return (
    <div className="store-history" data-testid="store-search-history">
      <div className="store-history-head">
        <span>{t('find_books_history')}</span>
        <button
          type="button"
          className="store-link-button"
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => {
            setEntries(clearHistory());
            onChange?.();
          }}
        >
          {t('common_clear_all')}
        </button>
      </div>
      {entries.map((entry) => (
        <div key={entry} className="store-history-entry">
          <button type="button" className="store-history-text" onMouseDown={(e) => e.preventDefault()} onClick={() => onPick(entry)}>
            {entry}
          </button>
          <button type="button" aria-label={t('common_delete')} className="store-link-button" onMouseDown={(e) => e.preventDefault()} onClick={() => setEntries(removeHistory(entry))}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}

export function MainSearchBox({ onSearch }: { onSearch(text: string): void }) {
  const { t } = useT();
  const [text, setText] = useState('');
  const area = useRef<HTMLTextAreaElement | null>(null);
  const submit = () => onSearch(text);
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Enter' && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      submit();
    }
  };
  const change = (value: string) => {
    const el = area.current;
    if (el) {
      // Measured with the new text: a third line is refused.
      const before = el.value;
      el.value = value;
      const line = parseFloat(getComputedStyle(el).lineHeight) || 20;
      const pad = parseFloat(getComputedStyle(el).paddingTop) + parseFloat(getComputedStyle(el).paddingBottom) || 0;
      const tooTall = el.scrollHeight - pad > line * MAIN_LINES + 1;
      el.value = before;
      if (tooTall && value.length > text.length) return;
    }
    setText(value);
  };
  return (
    <div className="store-main-box">
      <textarea
        ref={area}
        rows={MAIN_LINES}
        value={text}
        placeholder={t('find_books_placeholder')}
        onChange={(e) => change(e.target.value)}
        onKeyDown={onKey}
        data-testid="store-search-main-input"
      />
      <Button type="primary" onClick={submit} data-testid="store-search-send">
        {t('common_search')}
      </Button>
      <History onPick={onSearch} />
    </div>
  );
}

export function ResultSearchBox({ initial, onSearch }: { initial: string; onSearch(text: string): void }) {
  const { t } = useT();
  const [text, setText] = useState(initial);
  const [focused, setFocused] = useState(false);
  const [version, setVersion] = useState(0);
  useEffect(() => setText(initial), [initial]);
  useEffect(() => {
    sessionStorage.removeItem('searchIngCache');
  }, []);
  const search = (value: string) => {
    setFocused(false);
    onSearch(value);
  };
  return (
    <Popover open={focused} placement="bottomLeft" arrow={false} content={<History key={version} onPick={search} onChange={() => setVersion(version + 1)} />}>
      <div className="store-result-box">
        <Input
          value={text}
          onChange={(e) => setText(cutToUnits(e.target.value))}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          onPressEnter={() => search(text)}
          data-testid="store-search-input"
        />
        <Button type="primary" onClick={() => search(text)} data-testid="store-search-button">
          {t('common_search')}
        </Button>
      </div>
    </Popover>
  );
}
