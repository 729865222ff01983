// Starting a text book's re-typesetting: each gate in order, the first that
// refuses ends the start with its reason.
import { txtSizeAllowed } from './progress.ts';

export type StartOutcome = 'started' | 'busy' | 'file_too_large' | 'no_seat' | 'refused' | 'confirm_denied' | 'upload_failed' | 'failed';

export interface StartDeps {
  uploading(): boolean;
  /** The book's text file size in bytes. */
  measure(): Promise<number>;
  capacity(): Promise<{ code?: unknown; data?: { isFull?: unknown } }>;
  /** Asks the user unless they chose not to be asked; true to go on. */
  confirm(): Promise<boolean>;
  guest: boolean;
  bookId: string | null;
  /** A guest's file the service lacks goes up first; answers the id to use. */
  ensureUploaded(): Promise<string>;
  start(bookId: string): Promise<{ code?: unknown }>;
  log(result: string): void;
  notify(outcome: 'file_too_large' | 'no_seat' | 'upload_failed'): void;
  started(): void;
}

export async function startRetypeset(deps: StartDeps): Promise<StartOutcome> {
  if (deps.uploading()) return 'busy';
  const bytes = await deps.measure();
  if (!txtSizeAllowed(bytes)) {
    deps.notify('file_too_large');
    deps.log('file_too_large');
    return 'file_too_large';
  }
  const capacity = await deps.capacity();
  if (String(capacity?.code ?? 0) !== '0') return 'refused';
  if (capacity.data?.isFull) {
    deps.notify('no_seat');
    deps.log('no_seat');
    return 'no_seat';
  }
  if (!(await deps.confirm())) {
    deps.log('confirm_denied');
    return 'confirm_denied';
  }
  let bookId = deps.bookId;
  if (deps.guest) {
    try {
      bookId = await deps.ensureUploaded();
    } catch (error) {
      console.error('Upload before re-typesetting failed', error);
      deps.notify('upload_failed');
      deps.log('upload_failed');
      return 'upload_failed';
    }
  }
  if (!bookId) return 'failed';
  const reply = await deps.start(bookId);
  if (String(reply?.code ?? 0) !== '0') return 'refused';
  deps.started();
  return 'started';
}
