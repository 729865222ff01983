// Answers the library's password requests for the reader and the thumbnails:
// the password that opened the book when there is one and it was not just
// refused, else whatever the reader types into the dialog.
import { getPdfPassword, PDF_PASSWORD_CANCELLED, setPdfPassword } from './pdf-password.ts';

/** The library's reason for a wrong password (the other is a first request). */
export const INCORRECT_PASSWORD = 2;

/** The library's callback: a password to try, or an error to give up with. */
export type PasswordAnswer = (password: string | Error) => void;

export interface PasswordPromptState {
  open: boolean;
  incorrect: boolean;
}

/** The dialog the thumbnails show while the library waits for a password. */
export interface PasswordDialogProps {
  open: boolean;
  incorrect: boolean;
  onConfirm(password: string): void;
  onCancel(): void;
}

export const CLOSED_PROMPT: PasswordPromptState = { open: false, incorrect: false };

export class PasswordPrompt {
  #pending: PasswordAnswer | null = null;

  constructor(
    private readonly bookKey: string,
    private readonly onChange: (state: PasswordPromptState) => void,
  ) {}

  ask(answer: PasswordAnswer, reason: number): void {
    const stored = getPdfPassword(this.bookKey);
    if (stored && reason !== INCORRECT_PASSWORD) {
      answer(stored);
      return;
    }
    this.#giveUp();
    this.#pending = answer;
    this.onChange({ open: true, incorrect: reason === INCORRECT_PASSWORD });
  }

  confirm(password: string): void {
    if (!password || !this.#pending) return;
    const answer = this.#pending;
    this.#pending = null;
    setPdfPassword(this.bookKey, password);
    this.onChange(CLOSED_PROMPT);
    answer(password);
  }

  cancel(): void {
    this.#giveUp();
    this.onChange(CLOSED_PROMPT);
  }

  /** The panel is going away: a pending request gets no password. */
  dispose(): void {
    this.#giveUp();
  }

  // An error rather than silence, so the library stops waiting and frees its task.
  #giveUp(): void {
    const answer = this.#pending;
    this.#pending = null;
    answer?.(new Error(PDF_PASSWORD_CANCELLED));
  }
}
