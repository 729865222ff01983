// The feedback panel of the account in use: made on first use, replaced
// (and its drafts cleared) when the account changes.
import { uploadFeedbackLogs } from '@/core/feedback';
import { logger } from '@/core/logging';
import { uploadFile } from '@/core/transfers';
import { createFeedbackPanel, type FeedbackPanel } from './panel.ts';
import { svgToPng } from './svg-to-png.ts';
import { ticketsApi } from './tickets-api.ts';
import { refreshUnreadTotal, resetUnread, setUnreadSource } from './unread.ts';

setUnreadSource(() => ticketsApi.unreadTotal());

let current: { account: string; panel: FeedbackPanel } | null = null;

export function feedbackPanelFor(account: string): FeedbackPanel {
  if (current?.account === account) return current.panel;
  current?.panel.dispose();
  resetUnread();
  const panel = createFeedbackPanel({
    api: ticketsApi,
    upload: (file, onProgress, signal) => uploadFile(file, ({ progress, total }) => onProgress(progress, total), undefined, signal, 'feedback'),
    uploadLogs: () => uploadFeedbackLogs(),
    convertSvg: svgToPng,
    previewUrl: (file) => URL.createObjectURL(file),
    revokeUrl: (url) => URL.revokeObjectURL(url),
    log: (event, detail) => (event.endsWith('failed') ? logger.warn(event, detail) : logger.info(event, detail)),
    refreshUnread: () => void refreshUnreadTotal(),
  });
  current = { account, panel };
  return panel;
}
