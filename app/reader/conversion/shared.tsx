// What the PDF conversion and the text re-typesetting show alike: the
// circular progress of their header button, their notice with "Retry", and
// the button's hold on the open book's status.
import { Progress } from 'antd';
import { createElement, useEffect, type ReactNode } from 'react';
import { translate } from '@/core/i18n';

export function ProgressRing({ percent, size, color, label, testId, children }: { percent: number; size: number; color?: string; label: string; testId: string; children?: ReactNode }) {
  return (
    <span data-testid={testId} aria-label={label} className="relative inline-flex items-center justify-center">
      <Progress type="circle" size={size} percent={Math.max(0, percent)} showInfo={false} strokeColor={color} />
      {children && <span className="absolute inset-0 flex items-center justify-center">{children}</span>}
    </span>
  );
}

/** A notice's content: its text, and a "Retry" button when there is something to retry. */
export function retryNotice(testId: string | null, text: string, onRetry: (() => void) | null): ReactNode {
  return createElement(
    'span',
    testId ? { 'data-testid': testId } : null,
    text,
    onRetry && createElement('button', { type: 'button', className: 'ml-2 underline', onClick: onRetry }, translate('common_retry')),
  );
}

/** Follows the open book's status while the button is shown. */
export function useStatusWhileShown(bookKey: string, attach: (bookKey: string) => void, detach: (bookKey: string) => void): void {
  useEffect(() => {
    attach(bookKey);
    return () => detach(bookKey);
  }, [attach, detach, bookKey]);
}
