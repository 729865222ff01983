// The feedback drawer: the chosen ticket's conversation, the history, and
// the sheets that open a ticket or add to one.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Badge, Button, Drawer, Input, Progress } from 'antd';
import { useStore } from 'zustand';
import { Icon } from '@/core/icons';
import { useAuthStore } from '@/core/auth';
import { openHttpUrl } from '@/core/bridge';
import { buildSettings } from '@/core/env';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { useEnv } from '@/core/startup';
import { MAX_ATTACHMENTS, MAX_TEXT_LENGTH, PICKER_ACCEPT } from './attachments.ts';
import { formatSendTime, relativeTime, type Message, type Ticket } from './messages.ts';
import { NEW_TICKET, type FeedbackPanel } from './panel.ts';
import { feedbackPanelFor } from './session.ts';
import { MediaPreview, MessageMedia } from './media.tsx';
import { unreadStore } from './unread.ts';
import './feedback.css';

export interface FeedbackDrawerProps {
  open: boolean;
  onClose(): void;
}

const notify = (msgType: 'success' | 'error' | 'warning', content: string) => void appEventBus.dispatch(AppEvents.globalMessage, { msgType, content });

function useAccountPanel(): FeedbackPanel {
  const account = useAuthStore((state) => state.summary?.accountId ?? 'guest');
  return useMemo(() => feedbackPanelFor(account), [account]);
}

function nearEnd(element: HTMLElement): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= 60;
}

function MessageCard({ message, first, onPreview }: { message: Message; first: boolean; onPreview(list: Message[], index: number): void }) {
  const { t } = useT();
  const agent = message.senderType === 'AGENT';
  const media = (message.type === 'TXT' ? message.subContent : [message, ...message.subContent]).slice(0, 9);
  const text = message.type === 'TXT' ? (message.content.txt ?? '') : '';
  return (
    <article className={`feedback-card ${agent ? 'is-agent' : ''}`} data-testid="feedback-message">
      <header>
        <strong>{agent ? t('str_feedback_official_reply') : first ? t('str_feedback_submit_first') : t('str_feedback_append_info')}</strong>
        {message.type === 'TXT' && <time>{formatSendTime(message.clientSendTime)}</time>}
      </header>
      {text && <p className={text.length > 500 ? 'feedback-text is-long' : 'feedback-text'}>{text}</p>}
      {media.length > 0 && (
        <div className="feedback-media-grid">
          {media.map((item, index) => (
            <MessageMedia key={item.messageId} message={item} onOpen={() => onPreview(media, index)} />
          ))}
        </div>
      )}
    </article>
  );
}

function Conversation({ panel, ticket, onAppend }: { panel: FeedbackPanel; ticket: Ticket; onAppend(): void }) {
  const { t } = useT();
  const conversation = useStore(panel.store, (state) => state.conversations[ticket.ticketId]);
  const [preview, setPreview] = useState<{ list: Message[]; index: number } | null>(null);
  const items = conversation?.items ?? [];
  const firstUserText = items.find((m) => m.senderType === 'USER' && m.type === 'TXT');
  return (
    <div className="feedback-conversation" onScroll={(e) => nearEnd(e.currentTarget) && void panel.loadOlder(ticket.ticketId)} data-testid="feedback-conversation">
      {items.map((message) => (
        <MessageCard key={message.messageId} message={message} first={message === firstUserText} onPreview={(list, index) => setPreview({ list, index })} />
      ))}
      {ticket.status === 'CLOSED' ? (
        <p className="feedback-closed">{t('str_feedback_closed_hint')}</p>
      ) : (
        <Button block onClick={onAppend} data-testid="feedback-append">
          {t('str_feedback_append_comment')}
        </Button>
      )}
      {preview && <MediaPreview list={preview.list} start={preview.index} onClose={() => setPreview(null)} />}
    </div>
  );
}

function History({ panel, onChoose }: { panel: FeedbackPanel; onChoose(ticketId: string): void }) {
  const { t } = useT();
  const tickets = useStore(panel.store, (state) => state.tickets);
  const now = Date.now();
  if (!tickets.length) return <p className="feedback-empty">{t('str_feedback_history_empty')}</p>;
  return (
    <ul className="feedback-history" onScroll={(e) => nearEnd(e.currentTarget) && void panel.loadMoreTickets()} data-testid="feedback-history">
      {tickets.map((ticket) => {
        const when = relativeTime(ticket.lastMessageTime || ticket.updatedAt || ticket.createdAt, now);
        return (
          <li key={ticket.ticketId}>
            <button type="button" onClick={() => onChoose(ticket.ticketId)} data-testid="feedback-history-item">
              <span className="feedback-history-time">{'date' in when ? when.date : t(when.key, { n: when.n })}</span>
              <span className="feedback-history-state">
                {ticket.unreadCount > 0 ? t('str_feedback_history_unread', { n: ticket.unreadCount }) : ticket.status === 'CLOSED' ? t('str_feedback_history_closed') : ''}
              </span>
              <span className="feedback-history-question">{ticket.question}</span>
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function Sheet({ panel, draftKey, onDone }: { panel: FeedbackPanel; draftKey: string; onDone(): void }) {
  const { t } = useT();
  const draft = useStore(panel.store, (state) => state.drafts[draftKey]) ?? panel.draftOf(draftKey);
  const submitting = useStore(panel.store, (state) => state.submitting);
  const picker = useRef<HTMLInputElement>(null);
  const fresh = draftKey === NEW_TICKET;
  const canSubmit = useStore(panel.store, () => panel.canSubmit(draftKey));
  const add = async (files: File[]) => {
    const notice = await panel.addFiles(draftKey, files);
    if (notice) notify('warning', t(notice.errorKey, notice.params));
  };
  const submit = async () => {
    const result = await panel.submit(draftKey);
    if (result.ok) {
      notify('success', t('str_feedback_message_sent'));
      onDone();
    } else notify('error', result.message && result.message !== 'blocked' ? (result.message.startsWith('str_') ? t(result.message) : result.message) : t('str_feedback_submit_failed'));
  };
  return (
    <div className="feedback-sheet" data-testid="feedback-sheet">
      <h4>{fresh ? t('str_feedback_add') : t('str_feedback_append_comment')}</h4>
      <label>
        {fresh ? t('str_feedback_desc_required_new') : t('str_feedback_desc_required_append')}
        <Input.TextArea
          value={draft.text}
          maxLength={MAX_TEXT_LENGTH}
          rows={5}
          placeholder={fresh ? t('str_feedback_placeholder_new') : t('str_feedback_placeholder_append')}
          onChange={(e) => panel.setText(draftKey, e.target.value)}
          data-testid="feedback-text"
        />
      </label>
      <span className="feedback-counter">
        {draft.text.length}/{MAX_TEXT_LENGTH}
      </span>
      <div>{t('str_feedback_attach_label')}</div>
      <div className="feedback-attachments">
        {draft.attachments.map((item) => (
          <div key={item.id} className={`feedback-attachment is-${item.uploadStatus}`} data-testid="feedback-attachment" data-status={item.uploadStatus}>
            {item.type === 'image' ? <img src={item.url} alt="" /> : <video src={item.url} muted />}
            {item.uploadStatus === 'uploading' && <Progress percent={item.percent} size="small" />}
            {item.uploadStatus === 'error' && (
              <Button size="small" onClick={() => panel.retry(draftKey, item.id)} icon={<Icon name="retry" />} />
            )}
            <Button size="small" onClick={() => panel.remove(draftKey, item.id)} aria-label="remove">
              ×
            </Button>
          </div>
        ))}
        {draft.attachments.length < MAX_ATTACHMENTS && (
          <Button onClick={() => picker.current?.click()} disabled={submitting} data-testid="feedback-attach">
            {t('str_feedback_attach_image_or_video')}
          </Button>
        )}
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          accept={PICKER_ACCEPT}
          data-testid="feedback-file-input"
          onChange={(e) => {
            const files = [...(e.target.files ?? [])];
            e.target.value = '';
            void add(files);
          }}
        />
      </div>
      <Button type="primary" block disabled={!canSubmit} loading={submitting} onClick={() => void submit()} data-testid="feedback-submit">
        {fresh ? t('str_feedback_submit_btn') : t('str_feedback_submit')}
      </Button>
      <p className="feedback-tip">{t('str_feedback_footer_tip')}</p>
    </div>
  );
}

type View = { kind: 'ticket' } | { kind: 'history' } | { kind: 'sheet'; key: string };

export function FeedbackDrawer({ open, onClose }: FeedbackDrawerProps) {
  const { t } = useT();
  const panel = useAccountPanel();
  const { domestic } = useEnv();
  const tickets = useStore(panel.store, (state) => state.tickets);
  const loaded = useStore(panel.store, (state) => state.ticketsLoaded);
  const selectedId = useStore(panel.store, (state) => state.selectedId);
  const unread = useStore(unreadStore, (state) => state.total);
  const [views, setViews] = useState<View[]>([{ kind: 'ticket' }]);
  const view = views[views.length - 1]!;
  const ticket = tickets.find((item) => item.ticketId === selectedId) ?? tickets[0];

  useEffect(() => {
    if (!open) {
      setViews([{ kind: 'ticket' }]);
      return;
    }
    void (async () => {
      if (!panel.store.getState().ticketsLoaded) await panel.loadTickets(true);
      const state = panel.store.getState();
      const chosen = state.tickets.find((item) => item.ticketId === state.selectedId) ?? state.tickets[0];
      if (!chosen) return;
      if (state.conversations[chosen.ticketId]) await panel.recheck(chosen.ticketId);
      else await panel.select(chosen.ticketId);
    })();
  }, [open, panel]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || document.querySelector('.feedback-preview')) return;
      event.stopPropagation();
      if (views.length > 1) setViews((list) => list.slice(0, -1));
      else onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, views.length, onClose]);

  const push = (next: View) => setViews((list) => [...list, next]);
  const pop = () => setViews((list) => (list.length > 1 ? list.slice(0, -1) : list));
  const community = domestic ? buildSettings().communityUrlDomestic : buildSettings().communityUrl;
  const openCommunity = () => {
    const fail = () => notify('error', t('common_operation_failed'));
    if (!/^https?:\/\//i.test(community)) return fail();
    openHttpUrl(community).catch(fail);
  };

  let body: ReactNode;
  if (view.kind === 'history') {
    body = (
      <History
        panel={panel}
        onChoose={(ticketId) => {
          void panel.select(ticketId);
          setViews([{ kind: 'ticket' }]);
        }}
      />
    );
  } else if (view.kind === 'sheet') {
    body = <Sheet panel={panel} draftKey={view.key} onDone={pop} />;
  } else if (ticket) {
    body = <Conversation panel={panel} ticket={ticket} onAppend={() => push({ kind: 'sheet', key: ticket.ticketId })} />;
  } else if (loaded) {
    body = <Sheet panel={panel} draftKey={NEW_TICKET} onDone={() => {}} />;
  } else body = null;

  return (
    <Drawer
      open={open}
      onClose={onClose}
      width={440}
      keyboard={false}
      title={t('str_feedback_title')}
      destroyOnHidden={false}
      extra={
        <>
          {views.length > 1 && (
            <Button type="text" onClick={pop} data-testid="feedback-back">
              {t('common_back')}
            </Button>
          )}
          {tickets.length > 1 && view.kind !== 'history' && (
            <Badge dot={unread > 0}>
              <Button type="text" onClick={() => push({ kind: 'history' })} data-testid="feedback-history-button">
                {t('str_feedback_history_title')}
              </Button>
            </Badge>
          )}
        </>
      }
      footer={
        <div className="feedback-footer">
          {view.kind !== 'sheet' && (
            <Button type="primary" onClick={() => push({ kind: 'sheet', key: NEW_TICKET })} data-testid="feedback-new">
              {t('str_feedback_add')}
            </Button>
          )}
          <span>
            {t('feedback_join_community')}{' '}
            <Button type="link" onClick={openCommunity} data-testid="feedback-community">
              {t('feedback_official_community')}
            </Button>
          </span>
        </div>
      }
      data-testid="feedback-drawer"
    >
      <div className="feedback-body" data-testid="feedback-body">
        {body}
      </div>
    </Drawer>
  );
}
