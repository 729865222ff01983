// The panel's messages: a modal for failures that end reading, else a toast.
import { Modal } from 'antd';
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import type { NoticeKind } from './session.ts';

export function notify(kind: NoticeKind, key: string): void {
  const message = translate(key);
  if (kind === 'modal') {
    Modal.error({ content: message });
    return;
  }
  void appEventBus.dispatch(AppEvents.toast, { type: kind, message });
}
