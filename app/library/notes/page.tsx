import { useEffect, useRef, useState } from 'react';
import { Button, Empty, Spin } from 'antd';
import { useAuthStore } from '@/core/auth';
import { getAppService } from '@/core/appService';
import { coverImageSrcOf } from '@/core/books';
import { subscribeLocalChanges } from '@/core/db';
import { appEventBus, AppEvents } from '@/core/events';
import { translate, useT } from '@/core/i18n';
import { openReader, useRouter } from '@/core/router';
import { useEnv, useImport } from '@/core/startup';
import { useLibraryStore, useSettingsStore } from '@/core/stores';
import { syncEngine } from '@/core/sync';
import { useBooksSync } from '@/core/syncProvider';
import { WithAntdProvider } from '@/core/theme';
import { NoteEditorDialog } from '@/app/reader/components/NoteEditorDialog.tsx';
import { MAX_ANNOTATION_TEXT } from '@/app/reader/services/selectionPopup.ts';
import { loadShelf } from '../shelf/loading.ts';
import { groupNoteRows, type NoteRow, type NotebookEntry } from './notebooks.ts';
import { setNotesService, useNotesStore } from './notesStore.ts';
import './notes.css';

const LOADING_DELAY_MS = 300;
const SELECT_DEBOUNCE_MS = 100;

// The page's first load: shelf and settings, then one library pull; the
// loading state shows only when this takes longer than a moment.
function useFirstLoad(): { ready: boolean; loading: boolean } {
  const { envConfig } = useEnv();
  const { setShelfReady } = useImport();
  const { pullLibrary } = useBooksSync();
  const [ready, setReady] = useState(false);
  const [busy, setBusy] = useState(true);
  const [late, setLate] = useState(false);
  const started = useRef(false);

  useEffect(() => {
    const timer = setTimeout(() => setLate(true), LOADING_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const service = () => (envConfig ? envConfig.getAppService() : getAppService());
    setNotesService(service as never);
    void loadShelf({
      getAppService: service,
      isGuest: () => !useAuthStore.getState().summary?.accountId,
      setSettings: (settings) => useSettingsStore.getState().setSettings(settings),
      setLibrary: (books) => useLibraryStore.getState().setLibrary(books),
    })
      .then(() => {
        useLibraryStore.getState().clearOpenWithBooks();
        setShelfReady(true);
        setReady(true);
        return pullLibrary().catch(() => {});
      })
      .finally(() => setBusy(false));
    return () => setShelfReady(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [envConfig]);
  return { ready, loading: busy && late };
}

function BookCard({ entry, selected, onSelect }: { entry: NotebookEntry; selected: boolean; onSelect(): void }) {
  const { t } = useT();
  const counts = [
    entry.underlineCount > 0 ? `${entry.underlineCount} ${t('reader_highlight')}` : null,
    entry.noteCount > 0 ? `${entry.noteCount} ${t('reader_annotate')}` : null,
  ].filter((text): text is string => !!text);
  return (
    <button type="button" className={`notes-book${selected ? ' selected' : ''}`} data-testid="notebook-card" aria-pressed={selected} onClick={onSelect}>
      <span className="notes-book-cover">
        <img src={coverImageSrcOf(entry)} alt="" />
        {entry.status === 0 ? (
          <span className="notes-book-deleted" data-testid="notebook-deleted">
            {t('common_deleted')}
          </span>
        ) : null}
      </span>
      <span className="notes-book-text">
        <span className="notes-book-title">{entry.title || entry.bookId}</span>
        <span className="notes-book-author">{entry.author || t('common_unknown')}</span>
        <span className="notes-book-counts">
          {counts.map((text, i) => (
            <span key={text}>
              {i > 0 ? <span className="notes-divider">|</span> : null}
              {text}
            </span>
          ))}
        </span>
      </span>
    </button>
  );
}

function NoteItem({ row, onOpen, onEdit, onDelete }: { row: NoteRow; onOpen(): void; onEdit(): void; onDelete(): void }) {
  const { t } = useT();
  return (
    <li className="notes-row" data-testid="note-row" data-note-id={row.id}>
      <button type="button" className="notes-row-open" data-testid="note-open" onClick={onOpen}>
        <span className="notes-row-text">{row.originalText}</span>
        {row.note ? <span className="notes-row-note" data-testid="note-text">{row.note}</span> : null}
      </button>
      <span className="notes-row-actions">
        <Button size="small" type="text" data-testid="note-edit" onClick={onEdit}>
          {t('common_edit')}
        </Button>
        <Button size="small" type="text" danger data-testid="note-delete" onClick={onDelete}>
          {t('common_delete')}
        </Button>
      </span>
    </li>
  );
}

function failed(key: string): false {
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate(key) });
  return false;
}

// The reader's note editor, for one row of the page.
function RowNoteEditor({ row, onClose }: { row: NoteRow; onClose(): void }) {
  const save = async (note: string) => {
    if (row.originalText.length >= MAX_ANNOTATION_TEXT) return failed('reader_note_text_too_long');
    return (await useNotesStore.getState().editNote(row, note)) || failed('common_error');
  };
  const remove = async () => (await useNotesStore.getState().deleteNote(row)) || failed('common_error');
  return <NoteEditorDialog quote={row.originalText} note={row.note} existing onSave={save} onDelete={remove} onClose={onClose} />;
}

export default WithAntdProvider(function NotesPage() {
  const { t } = useT();
  const router = useRouter();
  const { ready, loading } = useFirstLoad();
  const guest = useAuthStore((state) => !state.summary?.accountId);
  const library = useLibraryStore((state) => state.library);
  const { notebooks, selected, notes } = useNotesStore();
  const [editing, setEditing] = useState<NoteRow | null>(null);

  useEffect(() => () => useNotesStore.getState().reset(), []);

  useEffect(() => {
    if (ready) void useNotesStore.getState().loadNotebooks();
  }, [ready, library, guest]);

  useEffect(() => {
    if (!ready || !selected) return;
    const timer = setTimeout(() => void useNotesStore.getState().loadNotes(), SELECT_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [ready, selected]);

  useEffect(() => {
    if (!ready || guest) return;
    return subscribeLocalChanges(() => {
      void useNotesStore.getState().loadNotebooks().then(() => useNotesStore.getState().loadNotes());
    });
  }, [ready, guest]);

  const entry = notebooks.find((e) => e.bookId === selected);
  useEffect(() => {
    if (guest || !entry?.bookId) return;
    return syncEngine.openBook(entry.bookId, String(entry.format ?? 'EPUB'));
  }, [guest, entry?.bookId, entry?.format]);

  const open = async (row: NoteRow) => {
    const key = await useNotesStore.getState().openNote(row);
    if (key) openReader(router, key, { forceReload: 'true' });
  };

  return (
    <main className="notes-page" data-testid="route-notes" data-notes-ready={ready ? 'true' : 'false'}>
      {loading ? <Spin className="notes-loading" data-testid="notes-loading" /> : null}
      {ready && notebooks.length === 0 && !loading ? (
        <Empty className="notes-empty" description={<span>{t('reader_highlight_notes')}<br />{t('reader_no_highlights_yet')}</span>} />
      ) : null}
      {notebooks.length > 0 ? (
        <div className="notes-columns">
          <nav className="notes-books" aria-label={t('reader_highlight_notes')}>
            {notebooks.map((item) => (
              <BookCard key={item.bookId} entry={item} selected={item.bookId === selected} onSelect={() => useNotesStore.getState().select(item.bookId)} />
            ))}
          </nav>
          <section className="notes-list" data-testid="notes-list">
            {groupNoteRows(notes).map((group) => (
              <div key={group.step} className="notes-group">
                {group.chapter ? <h3 className="notes-chapter">{group.chapter}</h3> : null}
                <ul>
                  {group.rows.map((row) => (
                    <NoteItem
                      key={row.id}
                      row={row}
                      onOpen={() => void open(row)}
                      onEdit={() => setEditing(row)}
                      onDelete={() => void useNotesStore.getState().deleteNote(row)}
                    />
                  ))}
                </ul>
              </div>
            ))}
          </section>
        </div>
      ) : null}
      {editing && <RowNoteEditor key={editing.id} row={editing} onClose={() => setEditing(null)} />}
    </main>
  );
});
