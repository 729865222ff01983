// The sidebar's "Feedback" entry with its badge of unread replies.
import { useEffect } from 'react';
import { Badge } from 'antd';
import { useStore } from 'zustand';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { unreadStore, watchUnreadTotal } from './unread.ts';
import './session.ts';

/** The unread total, polled while the caller is mounted and `enabled` (signed-in accounts only). */
export function useFeedbackUnread(enabled: boolean): number {
  const total = useStore(unreadStore, (state) => state.total);
  useEffect(() => (enabled ? watchUnreadTotal() : undefined), [enabled]);
  return enabled ? total : 0;
}

export interface FeedbackEntryProps {
  /** Unread replies shown on the entry (0 shows none). */
  count: number;
  collapsed?: boolean;
  active?: boolean;
  onOpen(): void;
}

export function FeedbackEntry({ count, collapsed = false, active = false, onOpen }: FeedbackEntryProps) {
  const { t } = useT();
  const label = t('feedback_title');
  return (
    <button type="button" className={`feedback-entry ${active ? 'is-active' : ''}`} onClick={onOpen} title={collapsed ? label : undefined} data-testid="feedback-entry">
      <Badge className="feedback-entry-badge" count={count} size="small" offset={collapsed ? [0, 0] : [8, 0]} data-testid="feedback-badge">
        <Icon name="feedback" size={20} className="feedback-entry-icon" />
      </Badge>
      {!collapsed && <span className="feedback-entry-label">{label}</span>}
    </button>
  );
}
