import { useEffect, useState, type RefObject } from 'react';
import { Button, Modal } from 'antd';
import { useAuth } from '@/core/auth';
import { appEventBus, AppEvents } from '@/core/events';
import { useT } from '@/core/i18n';
import { goToSignIn, useRouter } from '@/core/router';
import { installReaderHooks, readerHookInstalled, readerHooks, readerSlot, type ReaderHooks } from '../readerHooks.ts';
import { attachAnnotator } from '../services/capture.ts';
import { deleteNoteDraft, draftOfNote, highlightSelection, noteDraftFor, removeListedBookmark, saveNoteDraft, toggleBookmark, watchBooknotes, type NoteDraft, type ReaderSelection } from '../services/marks.ts';
import { selectionState } from '../services/annotations.ts';
import { contextAround, isPlainTextBook, placePopup, popupButtons, supportsAssistant, type Box, type PopupButtonKey } from '../services/selectionPopup.ts';
import { useAnnotatorStore } from '../store/annotator.ts';
import { useBookDataStore } from '../store/bookData.ts';
import { useReaderStore } from '../store/reader.ts';
import { useSidebarStore } from '../store/sidebar.ts';
import { NoteEditorDialog } from './NoteEditorDialog.tsx';

/** The first and last line boxes of a range in a book frame, in window coordinates. */
function lineBoxes(range: Range): { first: Box; last: Box } | null {
  const rects = [...range.getClientRects()].filter((r) => r.width > 0 || r.height > 0);
  if (rects.length === 0) return null;
  const frame = range.startContainer.ownerDocument?.defaultView?.frameElement?.getBoundingClientRect();
  const dx = frame?.left ?? 0;
  const dy = frame?.top ?? 0;
  const box = (r: DOMRect): Box => ({ left: r.left + dx, right: r.right + dx, top: r.top + dy, bottom: r.bottom + dy });
  return { first: box(rects[0]!), last: box(rects.at(-1)!) };
}

// The rendered text of the selection, from a copy in its own book document:
// book content never enters the app's document.
function renderedText(range: Range): string {
  const doc = range.startContainer.ownerDocument;
  if (!doc?.body) return range.toString();
  const holder = doc.createElement('div');
  holder.style.cssText = 'position: fixed; left: -9999px; top: 0; opacity: 0; pointer-events: none; white-space: pre-wrap;';
  holder.append(range.cloneContents());
  doc.body.append(holder);
  const text = (holder as HTMLElement).innerText ?? holder.textContent ?? '';
  holder.remove();
  return text.replace(/\r\n?/g, '\n');
}

// Buttons that only the read-aloud and assistant clients can perform.
const UNAVAILABLE_WITHOUT: [PopupButtonKey, keyof ReaderHooks][] = [
  ['listen', 'listenSelection'],
  ['ask', 'askAIBySelection'],
  ['correction', 'reportTtsIssue'],
];

function SelectionPopup({ bookKey, cell }: { bookKey: string; cell: RefObject<HTMLDivElement | null> }) {
  const { t } = useT();
  const { token, isGuest } = useAuth();
  const selection = useAnnotatorStore((s) => (s.selection?.key === bookKey ? s.selection : null));
  const visible = useAnnotatorStore((s) => s.popupVisible);
  // read so that a re-layout under the selection places the popup again
  useAnnotatorStore((s) => s.layouts);
  const data = useBookDataStore((s) => s.booksData[bookKey]);
  const vertical = !!useReaderStore((s) => s.viewStates[bookKey]?.viewSettings?.vertical);
  if (!selection || !visible || !data?.book) return null;
  const book = data.book;
  const state = selectionState(selection, data.config?.booknotes ?? []);
  const buttons = popupButtons({
    textLength: selection.text.length,
    state,
    plainTextBook: isPlainTextBook(book),
    showTranslate: readerHooks().showTranslateButton(bookKey, selection.text),
    assistantSupported: supportsAssistant(book),
    signedIn: !!token && !isGuest,
    unavailable: UNAVAILABLE_WITHOUT.filter(([, hook]) => !readerHookInstalled(hook)).map(([key]) => key),
  });
  const lines = lineBoxes(selection.range);
  const cellBox = cell.current?.getBoundingClientRect();
  if (!lines || !cellBox) return null;
  const place = placePopup({ ...lines, cell: cellBox, windowWidth: window.innerWidth, windowHeight: window.innerHeight, buttons: buttons.length, vertical });
  const act = (key: PopupButtonKey) => void run(key, selection);
  const run = async (key: PopupButtonKey, sel: ReaderSelection) => {
    const hooks = readerHooks();
    const store = useAnnotatorStore.getState();
    const view = useReaderStore.getState().getView(bookKey);
    if (key !== 'translate') hooks.closeWordTranslation(bookKey, true);
    const done = () => {
      store.clear();
      view?.deselect();
    };
    switch (key) {
      case 'listen':
        if (sel.translated) void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'warning', content: t('reader_selection_contains_translation_not_supported') });
        else hooks.listenSelection(bookKey, sel.range);
        return done();
      case 'copy':
        await navigator.clipboard?.writeText(renderedText(sel.range)).catch(() => {});
        void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'success', content: t('common_copied') });
        return done();
      case 'translate':
        return hooks.translateSelection(bookKey, sel.text, sel.range);
      case 'search':
        useSidebarStore.getState().openSearch(bookKey, sel.text);
        return done();
      case 'highlight':
      case 'notes':
        if (!token) {
          done();
          return store.setLoginPrompt(true);
        }
        if (!view) return;
        if (key === 'highlight') {
          await highlightSelection(view, sel);
          return done();
        }
        {
          const draft = noteDraftFor(view, sel);
          store.clear();
          if (draft) store.openEditor(draft);
        }
        return;
      case 'ask': {
        const { before, after } = contextAround(sel.range);
        hooks.askAIBySelection({ bookKey, range: sel.range, referenceExtends: before + sel.text + after });
        return done();
      }
      case 'correction':
        hooks.reportTtsIssue(bookKey, sel.text, sel.range);
        return done();
    }
  };
  return (
    <div
      role="menu"
      data-testid="selection-popup"
      data-side={place.side}
      className="folivox-annotator bg-base-100 absolute z-30 flex flex-col rounded-lg py-3 shadow-lg"
      style={{ left: place.left - cellBox.left, top: place.top - cellBox.top, width: place.width, minHeight: place.height }}
      onMouseDown={(e) => e.preventDefault()}
    >
      {buttons.map((b) => (
        <button key={b.key} type="button" role="menuitem" data-key={b.key} className="hover:bg-base-200 h-9 px-4 text-left text-sm" onClick={() => act(b.key)}>
          {t(b.label)}
        </button>
      ))}
    </div>
  );
}

function LoginPrompt() {
  const { t } = useT();
  const router = useRouter();
  const open = useAnnotatorStore((s) => s.loginPrompt);
  // The dialog's styles are built when it first shows; it stays for its closing.
  const [asked, setAsked] = useState(false);
  if (open && !asked) setAsked(true);
  const close = () => useAnnotatorStore.getState().setLoginPrompt(false);
  const login = () => {
    close();
    goToSignIn(router);
  };
  if (!asked) return null;
  return (
    <Modal open={open} title={t('reader_highlight_notes')} onCancel={close} footer={<Button type="primary" onClick={login}>{t('common_login')}</Button>}>
      <p>{t('reader_login_to_highlight')}</p>
    </Modal>
  );
}

// Each opening of the editor gets its own dialog, so the text starts from that
// draft alone and no earlier opening's text is shown or saved.
const draftIds = new WeakMap<NoteDraft, number>();
let lastDraftId = 0;
function draftId(draft: NoteDraft): number {
  let id = draftIds.get(draft);
  if (id === undefined) draftIds.set(draft, (id = ++lastDraftId));
  return id;
}

function NoteEditor({ bookKey }: { bookKey: string }) {
  const draft = useAnnotatorStore((s) => (s.editor?.bookKey === bookKey ? s.editor : null));
  if (!draft) return null;
  return (
    <NoteEditorDialog
      key={draftId(draft)}
      quote={draft.text}
      note={draft.note ?? ''}
      existing={!!draft.id}
      onSave={(note) => saveNoteDraft(draft, note)}
      onDelete={() => deleteNoteDraft(draft)}
      onClose={() => useAnnotatorStore.getState().closeEditor()}
    />
  );
}

installReaderHooks({
  toggleBookmark: (bookKey) => toggleBookmark(bookKey),
  removeBookmark: (bookKey, id) => removeListedBookmark(bookKey, id),
  deleteNote: async (bookKey, note) => {
    await deleteNoteDraft(draftOfNote(bookKey, note));
  },
  openNoteEditor: (bookKey, note) => {
    if (note) useAnnotatorStore.getState().openEditor(draftOfNote(bookKey, note));
  },
});

/** Selection popup, note editor and bookmark ribbon of one book, inside its reader cell. */
export function Annotator({ bookKey, cell }: { bookKey: string; cell: RefObject<HTMLDivElement | null> }) {
  const view = useReaderStore((s) => s.viewStates[bookKey]?.view ?? null);
  const ribbon = useReaderStore((s) => !!s.viewStates[bookKey]?.ribbonVisible);
  const loaded = useBookDataStore((s) => !!s.booksData[bookKey]?.config);
  useEffect(() => (view ? attachAnnotator(bookKey, view) : undefined), [bookKey, view]);
  useEffect(() => (loaded ? watchBooknotes(bookKey) : undefined), [bookKey, loaded]);
  const Translation = readerSlot('selectionTranslation');
  return (
    <>
      {ribbon && <div data-testid="bookmark-ribbon" aria-hidden="true" className="absolute right-6 top-0 z-20 h-8 w-4 bg-[#C9AA76] [clip-path:polygon(0_0,100%_0,100%_100%,50%_75%,0_100%)]" />}
      <SelectionPopup bookKey={bookKey} cell={cell} />
      {Translation && <Translation bookKey={bookKey} />}
      <NoteEditor bookKey={bookKey} />
      <LoginPrompt />
    </>
  );
}
