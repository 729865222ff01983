// The download of a converted EPUB: after 5 s a persistent "Downloading..."
// message under the conversion's own key, and for a PDF the button's percent
// creeping from 97 to 100, one step every 5 s. Both end with the download,
// however it ends.
import { translate } from '@/core/i18n';

export const DOWNLOAD_MESSAGE_MS = 5000;
export const DOWNLOAD_STEP_MS = 5000;
export const DOWNLOAD_FIRST_PERCENT = 97;
export const DOWNLOAD_KEYS = { pdf: 'pdf-ai-layout-download', txt: 'txt-ai-layout-download' } as const;

export type DownloadKind = keyof typeof DOWNLOAD_KEYS;

export interface DownloadHooks {
  /** A message for the app's message channel. */
  message(detail: Record<string, unknown>): void;
  /** The download's percent; not called for a text book. */
  percent?(percent: number): void;
}

/** Runs `download` with its message and percent, and clears both when it settles. */
export async function withDownloadProgress<T>(kind: DownloadKind, hooks: DownloadHooks, download: () => Promise<T>): Promise<T> {
  const key = DOWNLOAD_KEYS[kind];
  let percent = DOWNLOAD_FIRST_PERCENT;
  const creep = kind === 'pdf' && hooks.percent ? hooks.percent : null;
  creep?.(percent);
  const step = creep
    ? setInterval(() => {
        if (percent < 100) creep((percent += 1));
      }, DOWNLOAD_STEP_MS)
    : undefined;
  const shown = setTimeout(() => hooks.message({ msgType: 'loading', key, content: translate('common_downloading'), duration: 0 }), DOWNLOAD_MESSAGE_MS);
  try {
    return await download();
  } finally {
    clearTimeout(shown);
    clearInterval(step);
    hooks.message({ msgType: 'destroy', key });
  }
}
