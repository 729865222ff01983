// The assistant's chat beside the book.
import { Bubble, Sender } from '@ant-design/x';
import { Button, Switch, Tooltip } from 'antd';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { IoCopyOutline, IoThumbsDown, IoThumbsDownOutline, IoThumbsUp, IoThumbsUpOutline } from 'react-icons/io5';
import { openHttpUrl } from '@/core/bridge';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { renderAnswerMarkup } from '@/core/markup';
import { useSearchParams } from '@/core/router';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { useReaderStore } from '../store/reader.ts';
import { copyableAnswer, numberedSources } from './citations.ts';
import { openSource } from './citationOpen.ts';
import { offersDeepAnalysis, useAssistantStore } from './session.ts';
import type { ChatMessage } from './types.ts';
import { VirtualList } from './VirtualList.tsx';
import { CreationCenterButton } from './podcast/CreationCenter.tsx';
import { PodcastCard } from './podcast/PodcastCard.tsx';
import { PodcastEntryButton } from './podcast/PodcastEntryButton.tsx';

const SUGGESTION_DELAY_MS = 500;
const openLink = (href: string) => void openHttpUrl(href).catch(() => {});

function Answer({ message, bookKey }: { message: ChatMessage; bookKey: string }) {
  const { t } = useT();
  const { vote, reanswer, toggleSourceList, deep } = useAssistantStore();
  const ids = useSearchParams().get('ids') ?? bookKey;
  const sources = numberedSources(message.sourceMap);
  const list = useRef<HTMLDivElement>(null);
  const onCitation = useCallback(
    (id: string) => {
      toggleSourceList(message, true);
      setTimeout(() => list.current?.querySelector(`[data-source-item="${id}"]`)?.scrollIntoView({ behavior: 'smooth' }), 100);
    },
    [message, toggleSourceList],
  );
  const body = useMemo(() => renderAnswerMarkup(message.content, { onLink: openLink, onCitation }), [message.content, onCitation]);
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
      <div className="markup">{body}</div>
      {sources.length > 0 && (
        <div className="mt-2 text-xs" ref={list}>
          <Button size="small" type="link" onClick={() => toggleSourceList(message)} data-testid="assistant-sources-toggle">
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
                    onClick={() => openSource(view(), bookKey, ids, id, String(message.sequenceId ?? ''), entry.cfi)}
                  >
                    <span className="text-gray-400">{entry.index}</span>
                    <span className="line-clamp-3">{renderAnswerMarkup(entry.sources, { onLink: openLink })}</span>
                  </button>
                </li>
              ))}
            </ol>
          )}
        </div>
      )}
      <div className="mt-1 flex items-center gap-1">
        <Button size="small" type="text" aria-label={t('common_copy')} icon={<IoCopyOutline />} onClick={copy} />
        <Button size="small" type="text" aria-label="up" icon={message.vote === 1 ? <IoThumbsUp /> : <IoThumbsUpOutline />} onClick={() => void vote(message, 1)} />
        <Button size="small" type="text" aria-label="down" icon={message.vote === -1 ? <IoThumbsDown /> : <IoThumbsDownOutline />} onClick={() => void vote(message, -1)} />
        {deep.on && deep.status === 2 && !message.rag && !message.reGenerateWithRag && (
          <Button size="small" type="link" onClick={() => void reanswer(message)}>
            {t('ai_deep_read_retry')}
          </Button>
        )}
      </div>
    </div>
  );
}

function MessageBubble({ message, bookKey }: { message: ChatMessage; bookKey: string }) {
  if (message.podcastLocalId) return <PodcastCard message={message} />;
  if (message.role === 'user') {
    return (
      <Bubble
        placement="end"
        content={message.content}
        styles={{ content: { background: '#6B79FB', color: '#fff' } }}
        data-testid="assistant-question"
      />
    );
  }
  return <Bubble placement="start" content={message.content} messageRender={() => <Answer message={message} bookKey={bookKey} />} />;
}

/** The chat; `open` is given by the floating form, the drawer follows the drawer store. */
export function AssistantPanel({ bookKey, open }: { bookKey: string; open?: boolean }) {
  const { t } = useT();
  const store = useAssistantStore();
  const { messages, pending, suggestions, dailyLimit, deep, prompt } = store;
  const drawerOpen = useReaderPanelStore((s) => s.activeType === 'ai' && s.bookKey === bookKey);
  const panelOpen = open ?? drawerOpen;
  const selectionText = useReaderPanelStore((s) => s.selectionText);
  const referenceExtends = useReaderPanelStore((s) => s.referenceExtends);
  const book = useBookDataStore((s) => s.booksData[bookKey]?.book);
  const [input, setInput] = useState('');
  const sender = useRef<{ focus(): void; blur(): void } | null>(null);

  useEffect(() => {
    if (!panelOpen) {
      sender.current?.blur();
      useAssistantStore.getState().close();
      setInput('');
      return;
    }
    sender.current?.focus();
    void useAssistantStore.getState().open(bookKey);
    const timer = setTimeout(() => void useAssistantStore.getState().loadSuggestions(), SUGGESTION_DELAY_MS);
    return () => clearTimeout(timer);
  }, [panelOpen, bookKey]);

  const submit = (text: string) => {
    void store.send(text, { reference: selectionText || null, referenceExtends: typeof referenceExtends === 'string' ? referenceExtends : null, kind: 'typed' });
    setInput('');
    useReaderPanelStore.getState().clearAISelection();
  };

  const systemLine = deep.status === 1 && deep.building ? t('ai_deep_read_analyzing') : deep.status === 3 || deep.status === 4 ? t('common_operation_failed') : null;
  const footer = (
    <div className="space-y-2 pb-2">
      {pending && (
        <>
          {pending.answer?.text ? (
            <Bubble placement="start" content={pending.answer.text} messageRender={(text) => <div className="markup">{renderAnswerMarkup(text, { onLink: openLink })}</div>} />
          ) : pending.failed ? null : (
            <Bubble placement="start" loading content="" data-testid="assistant-loading" />
          )}
          {pending.failed && (
            <div className="text-error text-sm" data-testid="assistant-failed">
              {pending.failed}
            </div>
          )}
        </>
      )}
      {systemLine && (
        <div className="text-center text-xs opacity-60" data-testid="assistant-system">
          {systemLine}
        </div>
      )}
      {!pending && suggestions.length > 0 && (
        <div className="flex flex-col items-start gap-1" data-testid="assistant-suggestions">
          {suggestions.map((q) => (
            <Button key={q} size="small" shape="round" onClick={() => void store.send(q, { kind: 'suggestion' })}>
              {q}
            </Button>
          ))}
        </div>
      )}
    </div>
  );

  const placeholder = selectionText ? t('ai_ask_about_section') : t(prompt);
  return (
    <div className="flex h-full flex-col" data-testid="assistant-panel">
      {dailyLimit ? null : (
        <div className="flex h-11 items-center gap-2 px-3">
          <span className="flex-1 font-semibold">{t('ai_ask_ai')}</span>
          <PodcastEntryButton bookKey={bookKey} />
          <CreationCenterButton bookId={String(book?.sourceBookId || book?.bookId || '')} />
          {offersDeepAnalysis(book) && (
            <label className="flex items-center gap-1 text-xs">
              {t('ai_deep_read_title')}
              {deep.building && <span data-testid="assistant-deep-progress">{deep.progress}%</span>}
              <Switch size="small" checked={deep.on} loading={deep.building} onChange={(on) => void store.setDeep(on)} data-testid="assistant-deep-switch" />
            </label>
          )}
        </div>
      )}
      <VirtualList items={messages} itemKey={messageKey} render={(m) => <MessageBubble message={m} bookKey={bookKey} />} footer={footer} />
      {dailyLimit ? (
        <div className="flex h-[84px] items-center justify-center text-sm" data-testid="assistant-daily-limit">
          {t('ai_daily_limit')}
        </div>
      ) : (
        <div className="p-3">
          {selectionText && <div className="mb-1 line-clamp-2 text-xs opacity-60">{selectionText}</div>}
          <Sender
            ref={sender as never}
            value={input}
            onChange={setInput}
            placeholder={placeholder}
            loading={!!pending && !pending.failed}
            onSubmit={submit}
            onCancel={() => store.stop()}
            autoSize={{ minRows: 2, maxRows: 5 }}
            actions={(_, info) => {
              const { SendButton, LoadingButton } = info.components;
              return pending && !pending.failed ? <LoadingButton data-testid="assistant-stop" /> : <SendButton disabled={!input.trim()} data-testid="assistant-send" />;
            }}
            data-testid="assistant-input"
          />
        </div>
      )}
    </div>
  );
}

function messageKey(message: ChatMessage): string {
  return `${message.role}:${message.sequenceId ?? message.localId ?? message.content.slice(0, 40)}`;
}
