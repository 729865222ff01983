import { useT } from '@/core/i18n';
import { Icon } from '@/core/icons';

interface Props {
  className?: string;
  onAction?: () => void;
  label?: string;
  compact?: boolean;
}

/** The logo, and the word mark unless compact; a button when it has an action. */
export function AppLogo({ className, onAction, label, compact = false }: Props) {
  const { i18n } = useT();
  const mark = (i18n.language ?? '').startsWith('zh') ? '/logo-text-zh.svg' : '/logo-text.svg';
  const action = onAction
    ? {
        role: 'button',
        tabIndex: 0,
        'aria-label': label,
        onClick: onAction,
        onKeyDown: (e: React.KeyboardEvent) => {
          if (e.key !== 'Enter' && e.key !== ' ') return;
          e.preventDefault();
          onAction();
        },
      }
    : {};
  return (
    <span className={['app-logo', className].filter(Boolean).join(' ')} {...action}>
      <Icon name="logo" className="app-logo-picture" />
      {compact ? null : <img src={mark} alt={label ?? ''} className="app-logo-text" />}
    </span>
  );
}
