// Selection capture in the book's documents, and the view events that draw
// annotations and keep the bookmark ribbon.
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import type { View } from '@/reader-engine/view';
import { readerHooks } from '../readerHooks.ts';
import { useAnnotatorStore } from '../store/annotator.ts';
import { applyNoteChange, draftOfNote, drawSection, drawShown, onDrawAnnotation, onPageTurn, rangeTools, refreshRibbon, type NoteChange } from './marks.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { afterPaint } from './afterPaint.ts';

const MAX_TRIMS = 8;
const SWALLOW_MS = 220;
const POPUP_DELAY_MS = 300;
const ANNOTATION_CLICK_MS = 800;

/** The range shortened at its end until its CFI resolves to the same boundaries; null when none does. */
export function stableRange(view: View, index: number, range: Range): { range: Range; cfi: string } | null {
  const tools = rangeTools(view, index);
  const trial = range.cloneRange();
  for (let i = 0; i <= MAX_TRIMS; i++) {
    if (trial.collapsed) return null;
    const cfi = tools.cfiOf(trial);
    const back = cfi ? tools.resolve(cfi) : null;
    if (
      cfi &&
      back &&
      back.startContainer === trial.startContainer &&
      back.startOffset === trial.startOffset &&
      back.endContainer === trial.endContainer &&
      back.endOffset === trial.endOffset
    )
      return { range: trial, cfi };
    if (trial.endContainer.nodeType === Node.TEXT_NODE && trial.endOffset > 0) trial.setEnd(trial.endContainer, trial.endOffset - 1);
    else return null;
  }
  return null;
}

export function attachAnnotator(bookKey: string, view: View): () => void {
  const cleanups: (() => void)[] = [];
  let timers: number[] = [];
  let swallowUntil = 0;
  const stopTimers = () => {
    for (const t of timers) clearTimeout(t);
    timers = [];
  };
  const store = useAnnotatorStore;

  const process = (doc: Document, index: number) => {
    stopTimers();
    const selection = doc.getSelection();
    if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
    const raw = selection.getRangeAt(0);
    if (!raw.toString().trim()) return;
    const stable = stableRange(view, index, raw);
    if (!stable) {
      selection.removeAllRanges();
      void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate('common_error') });
      return;
    }
    selection.removeAllRanges();
    selection.addRange(stable.range);
    store.getState().select({
      key: bookKey,
      text: stable.range.toString(),
      cfi: stable.cfi,
      range: stable.range,
      index,
      translated: readerHooks().selectionHasTranslation(stable.range),
    });
    swallowUntil = Date.now() + SWALLOW_MS;
    timers.push(window.setTimeout(() => store.getState().showPopup(), POPUP_DELAY_MS));
  };

  const attached = new WeakSet<Document>();
  const attachDoc = (doc: Document, index: number) => {
    if (attached.has(doc)) return;
    attached.add(doc);
    doc.addEventListener('pointerup', () => setTimeout(() => process(doc, index), 0));
    doc.addEventListener('selectionchange', () => {
      const s = doc.getSelection();
      if ((!s || s.isCollapsed) && store.getState().selection?.key === bookKey && !store.getState().fromAnnotation) {
        stopTimers();
        store.getState().clear();
      }
    });
    readerHooks().attachSentenceHover(doc, bookKey);
  };

  const on = (type: string, listener: (e: Event) => void) => {
    view.addEventListener(type, listener);
    cleanups.push(() => view.removeEventListener(type, listener));
  };
  // The renderer tells why it moved; the view's own event, sent from the
  // renderer's, does not. A capturing listener hears it first. The view can
  // open a new renderer (a reload): it is followed on every load.
  let moveReason = '';
  let heard: EventTarget | null = null;
  const onRendererMove = (e: Event) => void (moveReason = (e as CustomEvent<{ reason?: string }>).detail?.reason ?? '');
  const hearRenderer = () => {
    const renderer = view.renderer ?? null;
    if (renderer === heard) return;
    heard?.removeEventListener('relocate', onRendererMove, { capture: true });
    renderer?.addEventListener('relocate', onRendererMove, { capture: true });
    heard = renderer;
  };
  hearRenderer();
  cleanups.push(() => heard?.removeEventListener('relocate', onRendererMove, { capture: true }));
  on('load', (e) => {
    const { doc, index } = (e as CustomEvent<{ doc: Document; index: number }>).detail;
    attachDoc(doc, index);
    hearRenderer();
  });
  on('draw-annotation', onDrawAnnotation);
  on('create-overlay', (e) => drawSection(bookKey, view, (e as CustomEvent<{ index: number }>).detail.index));
  on('relocate', () => {
    const reason = moveReason;
    moveReason = '';
    const { selection } = store.getState();
    // Laid out again in place (translations inserted, a resize): the page did
    // not change, so a selection still shown keeps its popup, placed anew.
    if (reason === 'anchor' && selection?.key === bookKey && selection.range.startContainer.isConnected) store.getState().placeAgain();
    else {
      stopTimers();
      if (selection?.key === bookKey && store.getState().popupVisible) store.getState().clear();
    }
    // after the viewer's progress of the same move, which the ribbon reads
    afterPaint(() => onPageTurn(bookKey, view));
  });
  on('show-annotation', (e) => {
    const { value, index, range, badge } = (e as CustomEvent<{ value: string; index: number; range: Range | null; badge?: boolean }>).detail;
    const note = useBookDataStore.getState().getConfig(bookKey)?.booknotes?.find((n) => n.cfi === value && n.type === 'annotation' && !n.deletedAt);
    if (badge && note) {
      store.getState().openEditor(draftOfNote(bookKey, note));
      return;
    }
    const doc = range?.startContainer.ownerDocument;
    if (doc?.getSelection()?.toString()) return;
    if (!range || range.collapsed) {
      console.warn('A collapsed annotation range was clicked');
      return;
    }
    // the engine reports this click itself once the double-click wait is over
    swallowUntil = Date.now() + ANNOTATION_CLICK_MS;
    store.getState().select({ key: bookKey, text: note?.text || range.toString(), cfi: value, range, index, translated: readerHooks().selectionHasTranslation(range) }, true);
    timers.push(window.setTimeout(() => store.getState().showPopup(), POPUP_DELAY_MS));
  });
  for (const { doc, index } of view.renderer?.getContents() ?? []) if (doc) attachDoc(doc, index);

  // clicks while a selection or the popup is shown close it and go no further
  const consume = () => {
    if (Date.now() < swallowUntil) return true;
    const state = store.getState();
    if (state.selection?.key !== bookKey) return false;
    // the click that ended a drag arrives late, with the selection still there
    const live = state.selection.range.startContainer.ownerDocument?.getSelection();
    if (!state.fromAnnotation && live && !live.isCollapsed) return true;
    state.clear();
    view.deselect();
    return true;
  };
  appEventBus.onSync(AppEvents.iframeSingleClick, consume);
  cleanups.push(() => appEventBus.offSync(AppEvents.iframeSingleClick, consume));

  const onUpdate = (e: { detail?: NoteChange }) => {
    if (e.detail?.bookKey !== bookKey) return;
    store.getState().clear();
    void applyNoteChange(e.detail);
  };
  appEventBus.on(AppEvents.updateNote, onUpdate as never);
  cleanups.push(() => appEventBus.off(AppEvents.updateNote, onUpdate as never));

  drawShown(bookKey, view);
  refreshRibbon(bookKey);
  return () => {
    stopTimers();
    for (const c of cleanups) c();
    if (store.getState().selection?.key === bookKey) store.getState().clear();
  };
}

