// "Try saying...": three tips, a new set every 5 s unless the pointer rests on them.
import { useEffect, useRef, useState } from 'react';
import { useT, useUiLanguage } from '@/core/i18n';
import { fetchTips, type Tips as TipList } from '../api.ts';
import { clearSessionTips, pickTips, readSessionTips, writeSessionTips } from '../tips.ts';

export const TIPS_ROTATE_MS = 5_000;

export function Tips({ onPick }: { onPick(text: string): void }) {
  const { t } = useT();
  const language = useUiLanguage();
  const [tips, setTips] = useState<TipList>([]);
  const [shown, setShown] = useState<string[]>([]);
  const paused = useRef(false);
  const firstLanguage = useRef(language);

  useEffect(() => {
    if (firstLanguage.current !== language) clearSessionTips();
    firstLanguage.current = language;
    const cached = readSessionTips();
    if (cached) return setTips(cached);
    let live = true;
    fetchTips().then(
      (list) => {
        writeSessionTips(list);
        if (live) setTips(list);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [language]);

  useEffect(() => {
    setShown((previous) => pickTips(tips, previous));
    const timer = setInterval(() => {
      if (!paused.current) setShown((previous) => pickTips(tips, previous));
    }, TIPS_ROTATE_MS);
    return () => clearInterval(timer);
  }, [tips]);

  if (shown.length === 0) return null;
  return (
    <div className="store-tips" data-testid="store-tips" onMouseEnter={() => (paused.current = true)} onMouseLeave={() => (paused.current = false)}>
      <span>{t('find_books_try_saying')}</span>
      {shown.map((tip) => (
        <button key={tip} type="button" className="store-chip" onClick={() => onPick(tip)}>
          {tip}
        </button>
      ))}
    </div>
  );
}
