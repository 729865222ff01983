import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Skeleton } from 'antd';
import { Icon } from '@/core/icons';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { initialHeight, MAX_POPUP_HEIGHT, placeWordPopup, POPUP_WIDTH, type AnchorSide, type Rect } from './placement.ts';
import { playPronunciation, PronunciationError } from './pronunciation.ts';
import { forgetBookChoice } from './wordTranslation.ts';
import { useWordPopupStore } from './wordStore.ts';

// The selection popup this one sits beside, followed as it moves.
function useAnchor(active: boolean): { rect: Rect; side: AnchorSide } | null {
  const [anchor, setAnchor] = useState<{ rect: Rect; side: AnchorSide } | null>(null);
  useEffect(() => {
    if (!active) return setAnchor(null);
    const measure = () => {
      const el = document.querySelector<HTMLElement>('.folivox-annotator');
      if (!el) return setAnchor(null);
      const r = el.getBoundingClientRect();
      const side = (el.dataset.side as AnchorSide | undefined) ?? 'below';
      setAnchor((old) =>
        old && old.side === side && old.rect.left === r.left && old.rect.top === r.top && old.rect.right === r.right && old.rect.bottom === r.bottom
          ? old
          : { rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, side },
      );
    };
    measure();
    const watch = new MutationObserver(measure);
    watch.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['style', 'data-side'] });
    window.addEventListener('resize', measure);
    window.visualViewport?.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    return () => {
      watch.disconnect();
      window.removeEventListener('resize', measure);
      window.visualViewport?.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
    };
  }, [active]);
  return anchor;
}

function say(key: string) {
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: key });
}

export function WordPopup({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const popup = useWordPopupStore((s) => (s.bookKey === bookKey ? s : null));
  const box = useRef<HTMLDivElement>(null);
  const [measured, setMeasured] = useState<number | null>(null);
  const anchor = useAnchor(!!popup);
  const wordMode = !!popup?.request?.word;
  useEffect(() => () => forgetBookChoice(bookKey), [bookKey]);
  useEffect(() => setMeasured(null), [popup?.requestId]);
  useLayoutEffect(() => {
    const el = box.current?.firstElementChild as HTMLElement | null | undefined;
    if (!el) return;
    const update = () => setMeasured(Math.min(MAX_POPUP_HEIGHT, el.scrollHeight));
    update();
    const watch = new ResizeObserver(update);
    watch.observe(el);
    return () => watch.disconnect();
  }, [popup?.status, popup?.requestId]);
  if (!popup?.request || !anchor) return null;
  const height = measured ?? initialHeight(wordMode);
  const viewport = window.visualViewport;
  const place = placeWordPopup({
    anchor: anchor.rect,
    side: anchor.side,
    width: POPUP_WIDTH,
    height,
    viewportWidth: viewport?.width ?? window.innerWidth,
    viewportHeight: viewport?.height ?? window.innerHeight,
  });
  const { answer, request } = popup;
  const play = () =>
    void playPronunciation(answer?.voiceUrl).catch((error: unknown) =>
      say(t(error instanceof PronunciationError && error.kind === 'no-voice' ? 'translation_err_no_voice' : 'translation_err_play_failed')),
    );
  return (
    <div
      ref={box}
      data-testid="word-translation"
      data-mode={wordMode ? 'word' : 'sentence'}
      className="bg-base-100 fixed z-40 overflow-y-auto rounded-lg shadow-lg"
      style={{ left: place.left, top: place.top, width: POPUP_WIDTH, height, minWidth: 300, maxWidth: 450 }}
      onMouseDown={(e) => e.preventDefault()}
    >
      <div className="flex flex-col gap-2 p-4 text-sm">
        {popup.status === 'loading' && <Skeleton active paragraph={{ rows: wordMode ? 5 : 3 }} title={false} />}
        {popup.status === 'error' && <p data-testid="word-translation-error">{t(popup.error ?? 'translation_err_fetch_failed')}</p>}
        {popup.status === 'ready' && wordMode && (
          <>
            <div className="flex items-center gap-2">
              <strong className="text-base" data-testid="word-translation-word">
                {request.word}
              </strong>
              {answer?.isHasVoice && answer.voiceUrl && (
                <button type="button" aria-label="play" data-testid="word-translation-play" onClick={play}>
                  <Icon name="speak" />
                </button>
              )}
            </div>
            {answer?.normalizedWord && (
              <p>
                {t('translation_word_prototype')} {answer.normalizedWord}
              </p>
            )}
            {(answer?.wordTrans ?? [])
              .filter((w) => !String(w.posTag ?? '').includes('other'))
              .map((w, i) => (
                <p key={i}>
                  <span className="mr-2 opacity-60">{w.posTag}</span>
                  {w.translation}
                </p>
              ))}
            <p className="opacity-70">{request.txt}</p>
            {answer?.txtTrans && <p data-testid="word-translation-text">{answer.txtTrans}</p>}
            {answer?.wordTransInTxt?.translation && (
              <div className="bg-base-200 rounded p-2">
                <p className="opacity-60">{t('translation_in_context')}</p>
                <p data-testid="word-translation-in-context">{answer.wordTransInTxt.translation}</p>
              </div>
            )}
          </>
        )}
        {popup.status === 'ready' && !wordMode && (
          <>
            <p className="line-clamp-5 opacity-70">{request.txt}</p>
            <p data-testid="word-translation-text">{answer?.txtTrans || t('translation_no_data')}</p>
          </>
        )}
      </div>
    </div>
  );
}
