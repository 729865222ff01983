// The chat's bubbles: questions, stored answers with their sources and
// actions, podcast cards, and the answer being streamed.
import { Bubble } from '@ant-design/x';
import { Button } from 'antd';
import { memo, useCallback, useRef } from 'react';
import { Icon } from '@/core/icons';
import { openHttpUrl } from '@/core/bridge';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { useSearchParams } from '@/core/router';
import { useReaderStore } from '../store/reader.ts';
import { AnswerBody } from './AnswerBody.tsx';
import { copyableAnswer, numberedSources } from './citations.ts';
import { openSource } from './citationOpen.ts';
import { useAssistantStore } from './session.ts';
import { useStreamingAnswerStore } from './streaming.ts';
import type { ChatMessage } from './types.ts';
import { PodcastCard } from './podcast/PodcastCard.tsx';

export const openLink = (href: string) => void openHttpUrl(href).catch(() => {});
const actions = () => useAssistantStore.getState();

function Answer({ message, bookKey }: { message: ChatMessage; bookKey: string }) {
  const { t } = useT();
  const reanswerOffered = useAssistantStore((s) => s.deep.on && s.deep.status === 2) && !message.rag && !message.reGenerateWithRag;
  const ids = useSearchParams().get('ids') ?? bookKey;
  const sources = numberedSources(message.sourceMap);
  const list = useRef<HTMLDivElement>(null);
  const onCitation = useCallback(
    (id: string) => {
      actions().toggleSourceList(message, true);
      setTimeout(() => list.current?.querySelector(`[data-source-item="${id}"]`)?.scrollIntoView({ behavior: 'smooth' }), 100);
    },
    [message],
  );
  const copy = () => {
    void navigator.clipboard.writeText(copyableAnswer(message.content)).then(
      () => appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'success', content: t('common_copied') }),
      () => {},
    );
  };
  const view = () => useReaderStore.getState().viewStates[bookKey]?.view ?? null;
  return (
    <div className="assistant-answer" data-testid="assistant-answer">
      {message.rag && <div className="mb-1 text-xs opacity-60">{t('ai_deep_read_answer_based')}</div>}
      <AnswerBody text={message.content} onLink={openLink} onCitation={onCitation} />
      {sources.length > 0 && (
        <div className="mt-2 text-xs" ref={list}>
          <Button size="small" type="link" onClick={() => actions().toggleSourceList(message)} data-testid="assistant-sources-toggle">
            {message.sourceIsExpanded ? t('common_collapse') : t('common_show_more')}
          </Button>
          {message.sourceIsExpanded && (
            <ol className="space-y-1">
              {sources.map(([id, entry]) => (
                <li key={id} data-source-item={id}>
                  <button
                    type="button"
                    className="flex gap-2 text-left"
                    data-testid="assistant-source"
                    data-located={entry.cfi ? 'true' : 'false'}
                    onClick={() => openSource(view(), bookKey, ids, id, String(message.sequenceId ?? ''), entry.cfi)}
                  >
                    <span className="text-gray-400">{entry.index}</span>
                    {/* Book text the service hands back: shown as text, never as markup. */}
                    <span className="line-clamp-3">{entry.sources}</span>
                  </button>
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
      <div className="mt-1 flex items-center gap-1">
        <Button size="small" type="text" aria-label={t('common_copy')} icon={<Icon name="copy" />} onClick={copy} />
        <Button size="small" type="text" aria-label="up" icon={message.vote === 1 ? <Icon name="thumbs-up" /> : <Icon name="thumbs-up-outline" />} onClick={() => void actions().vote(message, 1)} />
        <Button size="small" type="text" aria-label="down" icon={message.vote === -1 ? <Icon name="thumbs-down" /> : <Icon name="thumbs-down-outline" />} onClick={() => void actions().vote(message, -1)} />
        {reanswerOffered && (
          <Button size="small" type="link" onClick={() => void actions().reanswer(message)}>
            {t('ai_deep_read_retry')}
          </Button>
        )}
      </div>
    </div>
  );
}

const QUESTION_STYLES = { content: { background: '#6B79FB', color: '#fff' } };

/** One stored message; rendered again only when the message itself changes. */
export const MessageBubble = memo(function MessageBubble({ message, bookKey }: { message: ChatMessage; bookKey: string }) {
  if (message.podcastLocalId) return <PodcastCard message={message} />;
  if (message.role === 'user') return <Bubble placement="end" content={message.content} styles={QUESTION_STYLES} data-testid="assistant-question" />;
  return <Bubble placement="start" content={message.content} messageRender={() => <Answer message={message} bookKey={bookKey} />} />;
});

function StreamingText({ questionId }: { questionId: string | undefined }) {
  const text = useStreamingAnswerStore((s) => (s.questionId === questionId ? s.text : ''));
  return <AnswerBody text={text} streaming onLink={openLink} />;
}

/** The answer to `questionId` as it streams in; the loading bubble until its first text. */
export function StreamingBubble({ questionId, failed }: { questionId: string | undefined; failed: boolean }) {
  const started = useStreamingAnswerStore((s) => s.questionId === questionId && s.text !== '');
  // The bubble stays as it is while its text grows: only the text renders again.
  const render = useCallback(() => <StreamingText questionId={questionId} />, [questionId]);
  if (started) return <Bubble placement="start" content=" " messageRender={render} />;
  return failed ? null : <Bubble placement="start" loading content="" data-testid="assistant-loading" />;
}
