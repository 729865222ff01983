// The assistant header's "Podcast" entry, shown for enabled, supported books.
import { Badge, Button } from 'antd';
import { useT } from '@/core/i18n';
import { supportsBookLanguage, usePodcastConfigStore } from '@/core/podcasts';
import { useTTSStore } from '../../store/tts.ts';
import { startPodcast, usePodcastStartStore } from './actions.ts';
import { PodcastDialog } from './PodcastDialog.tsx';

export function PodcastEntryButton({ bookKey }: { bookKey: string }) {
  const { t } = useT();
  const { enabled, supportedLanguages } = usePodcastConfigStore();
  const bookLanguage = useTTSStore((s) => s.bookLangs[bookKey]);
  const { busy, entryClicked, dialog } = usePodcastStartStore();
  if (!enabled || !supportsBookLanguage(bookLanguage, supportedLanguages)) return null;
  return (
    <>
      <Badge dot={!entryClicked}>
        <Button size="small" loading={busy} onClick={() => void startPodcast(bookKey)} data-testid="podcast-entry">
          {t('ai_podcast_title')}
        </Button>
      </Badge>
      {dialog?.bookKey === bookKey && <PodcastDialog request={dialog} />}
    </>
  );
}
