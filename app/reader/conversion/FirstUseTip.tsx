// The dark first-use bubble below a header button, closed for good by "Got it".
// While it shows, the header stays: the bubble would vanish with it.
import { useEffect, type ReactNode } from 'react';
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { useBarsStore } from '../store/bars.ts';

export function FirstUseTip({ bookKey, text, onDismiss, children, testId }: { bookKey: string; text: string; onDismiss: () => void; children: ReactNode; testId: string }) {
  const { t } = useT();
  useEffect(() => {
    useBarsStore.getState().setTourBookKey(bookKey);
    return () => {
      if (useBarsStore.getState().tourBookKey === bookKey) useBarsStore.getState().setTourBookKey(null);
    };
  }, [bookKey]);
  return (
    <span className="relative inline-flex">
      {children}
      <span
        role="status"
        data-testid={testId}
        className="absolute left-1/2 top-full z-50 mt-2 w-64 -translate-x-1/2 px-3 py-3 text-white shadow-lg"
        style={{ background: 'rgba(0,0,0,0.9)', borderRadius: 14, fontSize: 14, lineHeight: '20px' }}
      >
        <Icon name="sparkle" className="mr-1" color="#FFD666" size={16} /> {text}
        <button type="button" className="ml-2 font-medium underline" onClick={onDismiss}>
          {t('common_got_it')}
        </button>
      </span>
    </span>
  );
}
