// The sidebar's update button while an update is ready or being installed.
import { Icon } from '@/core/icons';
import { useT } from '@/core/i18n';
import { useDesktopUpdate } from '@/core/update';

export function UpdateButton({ collapsed }: { collapsed: boolean }) {
  const { t } = useT();
  const update = useDesktopUpdate();
  if (update.status !== 'ready' && update.status !== 'installing' && update.status !== 'restarting') return null;
  const ready = update.status === 'ready';
  return (
      <button
        type="button"
        className="library-update"
        title={t('desktop_update_install')}
        data-testid="nav-update"
        disabled={!ready}
        onClick={() => {
          update.open();
          void update.install();
        }}
      >
        <span className={ready ? 'library-update-icon' : 'library-update-icon spinning'} aria-hidden>
          <Icon name="sync" size={18} />
        </span>
        {collapsed ? null : t('desktop_update_action')}
      </button>
  );
}
