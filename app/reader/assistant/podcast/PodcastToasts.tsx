// Finished and failed podcasts, three at a time at the top right.
import { useEffect, useState } from 'react';
import { ServiceImage } from '@/app/components/covers';
import { Icon } from '@/core/icons';
import { appEventBus } from '@/core/events';
import { useT } from '@/core/i18n';
import { dismissToast, PodcastEvents, TOASTS_SHOWN, usePodcastToastStore, type PodcastNotification } from '@/core/podcasts';
import { usePathname } from '@/core/router';
import { playPodcast, retryPodcastRecord } from './toastActions.ts';

function useHeaderVisible(): boolean {
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    const on = (e: { detail?: { visible?: boolean } }) => setVisible(e.detail?.visible !== false);
    appEventBus.on(PodcastEvents.headerVisibility, on);
    return () => appEventBus.off(PodcastEvents.headerVisibility, on);
  }, []);
  return visible;
}

function Toast({ toast, top }: { toast: PodcastNotification; top: number }) {
  const { t } = useT();
  const failed = toast.toastType === 'failed';
  const open = () => {
    if (!failed) void playPodcast(toast.record);
  };
  return (
    <div
      className="fixed right-6 z-[1050] flex h-16 w-[370px] cursor-pointer items-center gap-3 rounded-2xl bg-black/70 px-2 text-white backdrop-blur transition-[top]"
      style={{ top: `calc(${top}px + env(safe-area-inset-top, 0px))` }}
      data-testid="podcast-toast"
      data-toast-type={toast.toastType}
      onClick={open}
    >
      {failed ? (
        <div className="flex h-12 w-12 items-center justify-center rounded-2xl bg-amber-500/30">
          <Icon name="warning" size={24} />
        </div>
      ) : (
        <ServiceImage address={toast.record.cover} className="h-12 w-12 rounded-2xl object-cover" fallback={<div className="h-12 w-12 rounded-2xl bg-white/20" />} />
      )}
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold" data-testid="podcast-toast-title">
          {failed ? (
            t('ai_podcast_generation_failed')
          ) : (
            <>
              <Icon name="celebrate" className="mr-1" color="#FFD666" size={16} />
              {t('ai_podcast_generated')}
            </>
          )}
        </div>
        <div className="truncate text-xs opacity-70">{toast.record.title}</div>
      </div>
      <button
        type="button"
        className="rounded-full bg-white px-3 py-1 text-xs text-black"
        onClick={(e) => {
          e.stopPropagation();
          if (failed) void retryPodcastRecord(toast.record);
          else void playPodcast(toast.record);
        }}
        data-testid="podcast-toast-action"
      >
        {failed ? t('ai_podcast_retry') : t('ai_podcast_play')}
      </button>
      <button
        type="button"
        aria-label={t('common_close')}
        onClick={(e) => {
          e.stopPropagation();
          void dismissToast(toast.id);
        }}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}

export function PodcastToasts() {
  const toasts = usePodcastToastStore((s) => s.toasts);
  const path = usePathname();
  const headerVisible = useHeaderVisible();
  const base = path.startsWith('/reader') && headerVisible ? 68 : 16;
  return (
    <>
      {toasts.slice(0, TOASTS_SHOWN).map((toast, i) => (
        <Toast key={toast.id} toast={toast} top={base + i * 76} />
      ))}
    </>
  );
}
