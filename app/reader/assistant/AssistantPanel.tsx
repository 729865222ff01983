// The assistant's chat beside the book.
import { Sender } from '@ant-design/x';
import { Button, Switch } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { useT } from '@/core/i18n';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderPanelStore } from '../store/panel.ts';
import { MessageBubble, StreamingBubble } from './bubbles.tsx';
import { offersDeepAnalysis, useAssistantStore } from './session.ts';
import type { ChatMessage } from './types.ts';
import { VirtualList } from './VirtualList.tsx';
import { CreationCenterButton } from './podcast/CreationCenter.tsx';
import { PodcastEntryButton } from './podcast/PodcastEntryButton.tsx';

const SUGGESTION_DELAY_MS = 500;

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
          <StreamingBubble questionId={pending.question.localId} failed={!!pending.failed} />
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
      {dailyLimit || !offersDeepAnalysis(book) ? null : (
        <div className="flex h-11 items-center gap-2 px-3" data-testid="assistant-header-bar">
          <span className="flex-1 font-semibold">{t('ai_ask_ai')}</span>
          <PodcastEntryButton bookKey={bookKey} />
          <CreationCenterButton bookId={String(book?.sourceBookId || book?.bookId || '')} />
          <label className="flex items-center gap-1 text-xs">
            {t('ai_deep_read_title')}
            {deep.building && <span data-testid="assistant-deep-progress">{deep.progress}%</span>}
            <Switch size="small" checked={deep.on} loading={deep.building} onChange={(on) => void store.setDeep(on)} data-testid="assistant-deep-switch" />
          </label>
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
