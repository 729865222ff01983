// One account's feedback panel: its tickets and conversations, the drafts
// with their attachment uploads (one at a time), and submitting.
import { createStore, type StoreApi } from 'zustand/vanilla';
import {
  admissionProblem,
  classifyFile,
  clipDraftText,
  splitUploads,
  submitProblem,
  uploadPercent,
  type Attachment,
  type Draft,
} from './attachments.ts';
import { groupMessages, type Message, type Ticket } from './messages.ts';
import { bodyOf, SubmitError, type TicketsApi } from './tickets-api.ts';

export const NEW_TICKET = '__new__';
export const PAGE_SIZE = 10;
const REFRESH_SKIP_MS = 10_000;
const RECHECK_MS = 3_000;

export interface Conversation {
  items: Message[];
  page: number;
  hasMore: boolean;
  totalCount: number;
  loadedAt: number;
}

export interface PanelState {
  tickets: Ticket[];
  ticketsPage: number;
  ticketsHasMore: boolean;
  ticketsLoaded: boolean;
  ticketsRefreshedAt: number;
  selectedId: string | null;
  conversations: Record<string, Conversation>;
  drafts: Record<string, Draft>;
  submitting: boolean;
}

export interface Notice {
  errorKey: string;
  params?: Record<string, unknown>;
}

export interface PanelDeps {
  api: TicketsApi;
  upload(file: File, onProgress: (progress: number, total: number) => void, signal: AbortSignal): Promise<{ remoteFileId?: string }>;
  uploadLogs(): Promise<unknown>;
  convertSvg(file: File): Promise<File>;
  previewUrl(file: File): string;
  revokeUrl(url: string): void;
  log(event: string, detail: Record<string, unknown>): void;
  refreshUnread(): void;
  now?: () => number;
  newId?: () => string;
}

export interface FeedbackPanel {
  store: StoreApi<PanelState>;
  draftOf(key: string): Draft;
  setText(key: string, text: string): void;
  addFiles(key: string, files: File[]): Promise<Notice | null>;
  retry(key: string, id: string): void;
  remove(key: string, id: string): void;
  canSubmit(key: string): boolean;
  submit(key: string): Promise<{ ok: true } | { ok: false; message: string }>;
  loadTickets(refresh?: boolean): Promise<void>;
  loadMoreTickets(): Promise<void>;
  select(ticketId: string): Promise<void>;
  loadOlder(ticketId: string): Promise<void>;
  recheck(ticketId: string): Promise<void>;
  dispose(): void;
}

const EMPTY_DRAFT: Draft = Object.freeze({ text: '', attachments: [] }) as Draft;

export function createFeedbackPanel(deps: PanelDeps): FeedbackPanel {
  const now = deps.now ?? Date.now;
  let counter = 0;
  const newId = deps.newId ?? (() => `att-${Date.now().toString(36)}-${++counter}`);
  const store = createStore<PanelState>(() => ({
    tickets: [],
    ticketsPage: 0,
    ticketsHasMore: true,
    ticketsLoaded: false,
    ticketsRefreshedAt: 0,
    selectedId: null,
    conversations: {},
    drafts: {},
    submitting: false,
  }));
  const controllers = new Map<string, AbortController>();
  let uploading = false;
  let disposed = false;

  const draftOf = (key: string) => store.getState().drafts[key] ?? EMPTY_DRAFT;
  const setDraft = (key: string, change: (draft: Draft) => Draft) =>
    store.setState((state) => ({ drafts: { ...state.drafts, [key]: change(state.drafts[key] ?? EMPTY_DRAFT) } }));
  const patchAttachment = (id: string, patch: Partial<Attachment>) =>
    store.setState((state) => {
      const drafts = { ...state.drafts };
      for (const [key, draft] of Object.entries(drafts)) {
        if (draft.attachments.some((a) => a.id === id)) {
          drafts[key] = { ...draft, attachments: draft.attachments.map((a) => (a.id === id ? { ...a, ...patch } : a)) };
        }
      }
      return { drafts };
    });

  function nextPending(): Attachment | null {
    for (const draft of Object.values(store.getState().drafts)) {
      const found = draft.attachments.find((a) => a.uploadStatus === 'pending');
      if (found) return found;
    }
    return null;
  }

  async function pump(): Promise<void> {
    if (uploading || disposed) return;
    uploading = true;
    try {
      for (let item = nextPending(); item && !disposed; item = nextPending()) {
        const controller = new AbortController();
        controllers.set(item.id, controller);
        patchAttachment(item.id, { uploadStatus: 'uploading', percent: 0 });
        try {
          const result = await deps.upload(item.file, (progress, total) => {
            if (!controller.signal.aborted) patchAttachment(item!.id, { percent: uploadPercent(progress, total) });
          }, controller.signal);
          if (!result.remoteFileId) throw new Error('Attachment upload returned no file ID');
          if (!controller.signal.aborted) patchAttachment(item.id, { uploadStatus: 'done', percent: 100, uploadId: result.remoteFileId });
        } catch (error) {
          if (!controller.signal.aborted) {
            deps.log('feedback.attachment_upload_failed', { error: String((error as Error)?.message ?? error) });
            patchAttachment(item.id, { uploadStatus: 'error' });
          }
        } finally {
          controllers.delete(item.id);
        }
      }
    } finally {
      uploading = false;
    }
  }

  async function addFiles(key: string, files: File[]): Promise<Notice | null> {
    if (store.getState().submitting || !files.length) return null;
    const taken: { file: File; type: 'image' | 'video' }[] = [];
    let notice: Notice | null = null;
    for (const file of files) {
      const verdict = classifyFile(file);
      if (verdict.kind === 'refused') {
        notice ??= { errorKey: verdict.errorKey, params: verdict.params };
        continue;
      }
      if (verdict.kind === 'svg') {
        try {
          taken.push({ file: await deps.convertSvg(file), type: 'image' });
        } catch {
          notice ??= { errorKey: 'str_feedback_svg_not_supported' };
        }
        continue;
      }
      taken.push({ file, type: verdict.kind });
    }
    if (!taken.length) return notice;
    const problem = admissionProblem(draftOf(key).attachments, taken.map(({ file }) => ({ size: file.size })));
    if (problem) return problem;
    const added: Attachment[] = taken.map(({ file, type }) => ({
      id: newId(),
      type,
      file,
      size: file.size,
      url: deps.previewUrl(file),
      uploadStatus: 'pending',
      percent: 0,
    }));
    setDraft(key, (draft) => ({ ...draft, attachments: [...draft.attachments, ...added] }));
    void pump();
    return notice;
  }

  function remove(key: string, id: string): void {
    const item = draftOf(key).attachments.find((a) => a.id === id);
    if (!item) return;
    controllers.get(id)?.abort();
    deps.revokeUrl(item.url);
    setDraft(key, (draft) => ({ ...draft, attachments: draft.attachments.filter((a) => a.id !== id) }));
  }

  function clearDraft(key: string): void {
    for (const item of draftOf(key).attachments) deps.revokeUrl(item.url);
    store.setState((state) => {
      const drafts = { ...state.drafts };
      delete drafts[key];
      return { drafts };
    });
  }

  async function loadConversation(ticketId: string, page: number): Promise<Conversation> {
    const answer = await deps.api.messages(ticketId, page, PAGE_SIZE);
    const known = store.getState().conversations[ticketId];
    const items = page === 1 ? answer.items : [...(known?.items ?? []), ...answer.items];
    return { items: groupMessages(items), page, hasMore: answer.hasMore, totalCount: answer.totalCount, loadedAt: now() };
  }

  const setConversation = (ticketId: string, conversation: Conversation) =>
    store.setState((state) => ({ conversations: { ...state.conversations, [ticketId]: conversation } }));

  async function loadTickets(refresh = false): Promise<void> {
    const state = store.getState();
    const page = refresh || !state.ticketsLoaded ? 1 : state.ticketsPage + 1;
    const answer = await deps.api.tickets(page, PAGE_SIZE);
    store.setState((current) => {
      const tickets = page === 1 ? answer.items : [...current.tickets, ...answer.items.filter((t) => !current.tickets.some((k) => k.ticketId === t.ticketId))];
      return {
        tickets,
        ticketsPage: page,
        ticketsHasMore: answer.hasMore,
        ticketsLoaded: true,
        ticketsRefreshedAt: page === 1 ? now() : current.ticketsRefreshedAt,
      };
    });
  }

  /** Page 1 again, merged in: a ticket's unread count has changed. */
  async function refreshTicket(ticket: Ticket | undefined): Promise<void> {
    const state = store.getState();
    if (ticket && ticket.unreadCount === 0 && now() - state.ticketsRefreshedAt < REFRESH_SKIP_MS) return;
    const answer = await deps.api.tickets(1, PAGE_SIZE);
    store.setState((current) => {
      const fresh = new Map(answer.items.map((t) => [t.ticketId, t]));
      const merged = current.tickets.map((t) => fresh.get(t.ticketId) ?? t);
      const added = answer.items.filter((t) => !current.tickets.some((k) => k.ticketId === t.ticketId));
      return { tickets: [...added, ...merged], ticketsRefreshedAt: now() };
    });
  }

  async function select(ticketId: string): Promise<void> {
    store.setState({ selectedId: ticketId });
    setConversation(ticketId, await loadConversation(ticketId, 1));
    const ticket = store.getState().tickets.find((t) => t.ticketId === ticketId);
    if (!ticket || ticket.unreadCount > 0) {
      await refreshTicket(ticket);
      deps.refreshUnread();
    }
  }

  async function submit(key: string): Promise<{ ok: true } | { ok: false; message: string }> {
    const draft = draftOf(key);
    const problem = submitProblem(draft, store.getState().submitting);
    if (problem) return { ok: false, message: problem };
    const operationId = newId();
    const started = now();
    const kind = key === NEW_TICKET ? 'CREATE' : 'APPEND';
    store.setState({ submitting: true });
    deps.log('feedback.submit_started', { operationId, kind });
    // The log archive goes along in the background; its failure only logs.
    void deps.uploadLogs().catch((error: unknown) => deps.log('feedback.log_upload_failed', { error: String((error as Error)?.message ?? error) }));
    try {
      const { images, videos } = splitUploads(draft.attachments);
      const body = bodyOf(draft.text, images, videos);
      if (kind === 'CREATE') {
        const ticketId = await deps.api.create(body);
        clearDraft(key);
        await loadTickets(true);
        const newest = store.getState().tickets[0]?.ticketId ?? ticketId;
        await select(newest);
      } else {
        await deps.api.append(key, body);
        clearDraft(key);
        const known = store.getState().conversations[key];
        const first = Math.max(1, Math.ceil(((known?.totalCount ?? 0) + 1) / PAGE_SIZE));
        let conversation = known ?? { items: [], page: 1, hasMore: false, totalCount: 0, loadedAt: 0 };
        const items = [...conversation.items];
        for (let page = first; page < first + 3; page++) {
          const answer = await deps.api.messages(key, page, PAGE_SIZE);
          items.push(...answer.items);
          conversation = { ...conversation, totalCount: answer.totalCount, page: Math.max(conversation.page, page) };
          if (!answer.hasMore) break;
        }
        setConversation(key, { ...conversation, items: groupMessages(items), loadedAt: now() });
        await refreshTicket(undefined);
      }
      deps.log('feedback.submit_succeeded', { operationId, elapsedMs: now() - started });
      return { ok: true };
    } catch (error) {
      const failure = error instanceof SubmitError ? error : new SubmitError(String((error as Error)?.message ?? ''), 'REQUEST_FAILED');
      deps.log('feedback.submit_failed', { operationId, errorCode: failure.errorCode, status: failure.status, elapsedMs: now() - started });
      return { ok: false, message: failure.message };
    } finally {
      store.setState({ submitting: false });
    }
  }

  return {
    store,
    draftOf,
    setText: (key, text) => setDraft(key, (draft) => ({ ...draft, text: clipDraftText(text) })),
    addFiles,
    retry(key, id) {
      const item = draftOf(key).attachments.find((a) => a.id === id);
      if (item?.uploadStatus !== 'error') return;
      patchAttachment(id, { uploadStatus: 'pending', percent: 0 });
      void pump();
    },
    remove,
    canSubmit: (key) => submitProblem(draftOf(key), store.getState().submitting) === null,
    submit,
    loadTickets: (refresh) => loadTickets(refresh),
    async loadMoreTickets() {
      const state = store.getState();
      if (state.ticketsLoaded && state.ticketsHasMore) await loadTickets(false);
    },
    select,
    async loadOlder(ticketId) {
      const known = store.getState().conversations[ticketId];
      if (known?.hasMore) setConversation(ticketId, await loadConversation(ticketId, known.page + 1));
    },
    async recheck(ticketId) {
      const known = store.getState().conversations[ticketId];
      if (known && now() - known.loadedAt < RECHECK_MS) return;
      const fresh = await loadConversation(ticketId, 1);
      const seen = new Set(known?.items.flatMap((m) => [m.messageId, ...m.subContent.map((s) => s.messageId)]) ?? []);
      const unseen = fresh.items.some((m) => !seen.has(m.messageId));
      if (!known || unseen) setConversation(ticketId, fresh);
    },
    dispose() {
      disposed = true;
      for (const controller of controllers.values()) controller.abort();
      for (const draft of Object.values(store.getState().drafts)) for (const item of draft.attachments) deps.revokeUrl(item.url);
      store.setState({ drafts: {} });
    },
  };
}
