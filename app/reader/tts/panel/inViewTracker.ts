// Follows the reader's page moves while reading: 200 ms after the last
// relocation, tells whether the sentence read is still in view.
import { appEventBus, AppEvents, type AppEvent } from '@/core/events';
import { TTSSentenceCache } from '@/tts';
import { useReaderStore } from '../../store/reader.ts';
import { useTTSStore } from '../../store/tts.ts';
import { sentenceInView } from './inView.ts';
import { usePanelStore } from './panelStore.ts';
import { PANEL_EVENTS } from './session.ts';

export const IN_VIEW_DELAY_MS = 200;

function sectionText(bookKey: string, index: number | null): string {
  if (index === null) return '';
  const view = useReaderStore.getState().getView(bookKey) as { renderer?: { getContents(): Array<{ index?: number; doc: Document }> } } | null;
  const shown = view?.renderer?.getContents?.().find((c) => c.index === index);
  return shown?.doc?.body?.textContent ?? '';
}

/** Starts following; `active` says whether reading is on. */
export function trackSentenceInView(bookKey: string, active: () => boolean): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const check = () => {
    timer = null;
    if (!active() || TTSSentenceCache.isTTSSelfNavigating()) return;
    const state = useReaderStore.getState().viewStates[bookKey];
    const progress = state?.progress;
    const shownSection = typeof progress?.sectionId === 'number' ? progress.sectionId : (progress?.section?.current ?? null);
    const answer = sentenceInView({
      readingSection: TTSSentenceCache.getReadingSection(),
      sentence: useTTSStore.getState().currentSentenceText,
      shownSection,
      visibleText: progress?.range?.toString() ?? '',
      sectionText: sectionText(bookKey, shownSection),
      scrolled: !!state?.viewSettings?.scrolled,
    });
    const was = usePanelStore.getState().browsing[bookKey];
    if (answer.inView) {
      if (was) {
        TTSSentenceCache.clearUserBrowsing();
        usePanelStore.getState().setBrowsing(bookKey, undefined);
        void appEventBus.dispatch(PANEL_EVENTS.sentenceInView, { bookKey, inView: true, dir: was });
      }
      return;
    }
    TTSSentenceCache.setUserBrowsing(true);
    usePanelStore.getState().setBrowsing(bookKey, answer.dir);
    void appEventBus.dispatch(PANEL_EVENTS.sentenceInView, { bookKey, inView: false, dir: answer.dir });
  };
  const onRelocate = (event: AppEvent<{ bookKey?: string }>) => {
    if (event.detail?.bookKey !== bookKey) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(check, IN_VIEW_DELAY_MS);
  };
  // PDF listening tells from its paragraphs; the button follows whoever tells.
  const onInView = (event: AppEvent<{ bookKey?: string; inView?: boolean; dir?: string }>) => {
    const d = event.detail;
    if (d?.bookKey !== bookKey) return;
    usePanelStore.getState().setBrowsing(bookKey, d.inView === false ? (d.dir === 'before' ? 'before' : 'after') : undefined);
  };
  appEventBus.on(AppEvents.relocate, onRelocate);
  appEventBus.on(PANEL_EVENTS.sentenceInView, onInView);
  return () => {
    appEventBus.off(AppEvents.relocate, onRelocate);
    appEventBus.off(PANEL_EVENTS.sentenceInView, onInView);
    if (timer) clearTimeout(timer);
  };
}

/** Back to the sentence read: its section, found again by its text. */
export async function backToSentence(bookKey: string, highlight: (text: string) => Promise<void>): Promise<void> {
  const view = useReaderStore.getState().getView(bookKey);
  const section = TTSSentenceCache.getReadingSection();
  TTSSentenceCache.markTTSSelfNavigate(1200);
  try {
    if (view && section !== null) await view.goTo(section);
    const text = useTTSStore.getState().currentSentenceText;
    if (text) await highlight(text);
  } finally {
    TTSSentenceCache.clearUserBrowsing();
    usePanelStore.getState().setBrowsing(bookKey, undefined);
    void appEventBus.dispatch(PANEL_EVENTS.sentenceInView, { bookKey, inView: true, dir: 'after' });
  }
}
