// The audio error report: the service's list of error types, the report
// built from the chosen types, and its state while the dialog is open.
import { create } from 'zustand';
import { apiClient, type ApiEnvelope } from '@/core/net';

export const OTHER_CODE = 'other';
export const DETAIL_MAX = 100;

export interface CorrectionType {
  code: string;
  name: string;
}

export interface CorrectionReport {
  bookId: string;
  audioModel: string;
  relevantText: string;
  text: string;
  errorDetail?: string;
  error: string;
}

export interface ReportSubject {
  bookId: string;
  /** The voice reading now: its engine id, a system voice's name. */
  audioModel: string;
  /** The text of the selection. */
  relevantText: string;
  /** The sentence being read, as markup may hold it. */
  sentence: string;
}

/** Sentence without tags, line breaks as spaces. */
export function plainSentence(text: string): string {
  return text.replace(/<[^>]*>/g, '').replace(/\r\n|\r|\n/g, ' ').trim();
}

/** The report for the chosen types; null when nothing is chosen, or "other" has no description. */
export function buildCorrection(subject: ReportSubject, types: readonly CorrectionType[], chosen: readonly string[], detail: string): CorrectionReport | null {
  const picked = types.filter((t) => chosen.includes(t.code));
  if (picked.length === 0) return null;
  const other = picked.some((t) => t.code === OTHER_CODE);
  const description = detail.trim().slice(0, DETAIL_MAX);
  if (other && !description) return null;
  return {
    bookId: subject.bookId,
    audioModel: subject.audioModel,
    relevantText: subject.relevantText,
    text: plainSentence(subject.sentence || subject.relevantText),
    ...(other ? { errorDetail: description } : {}),
    error: picked.map((t) => t.name).join('，'),
  };
}

const quiet = { skipGlobalBusinessError: true } as const;

async function envelope<T>(request: Promise<unknown>): Promise<ApiEnvelope<T>> {
  try {
    return (await request) as ApiEnvelope<T>;
  } catch (error) {
    if (error && typeof error === 'object' && !(error instanceof Error) && 'code' in error) return error as ApiEnvelope<T>;
    throw error;
  }
}

export async function fetchCorrectionTypes(): Promise<CorrectionType[]> {
  const answer = await envelope<unknown>(apiClient.get('/api/reading/corrections/errors', quiet));
  if (String(answer.code) !== '0') throw new Error(answer.message ?? answer.msg ?? 'Request failed');
  const list = Array.isArray(answer.data) ? answer.data : [];
  return list
    .filter((e): e is { code: unknown; name: unknown } => !!e && typeof e === 'object')
    .map((e) => ({ code: String(e.code ?? ''), name: String(e.name ?? '') }))
    .filter((e) => e.code && e.name);
}

export async function sendCorrection(report: CorrectionReport): Promise<void> {
  const answer = await envelope<unknown>(apiClient.post('/api/reading/corrections', report, quiet));
  if (String(answer.code) !== '0') throw new Error(answer.message ?? answer.msg ?? 'Request failed');
}

interface ErrorReportState {
  subject: ReportSubject | null;
  types: CorrectionType[];
  loading: boolean;
  sending: boolean;
  error: string | null;
  open(subject: ReportSubject): Promise<void>;
  close(): void;
  submit(chosen: readonly string[], detail: string): Promise<boolean>;
}

export const useErrorReportStore = create<ErrorReportState>((set, get) => ({
  subject: null,
  types: [],
  loading: false,
  sending: false,
  error: null,
  async open(subject) {
    set({ subject, loading: true, error: null });
    try {
      const types = await fetchCorrectionTypes();
      if (get().subject === subject) set({ types, loading: false });
    } catch (error) {
      if (get().subject === subject) set({ loading: false, error: error instanceof Error ? error.message : String(error) });
    }
  },
  close: () => set({ subject: null, error: null, sending: false }),
  async submit(chosen, detail) {
    const { subject, types } = get();
    const report = subject && buildCorrection(subject, types, chosen, detail);
    if (!report) return false;
    set({ sending: true, error: null });
    try {
      await sendCorrection(report);
      set({ subject: null, sending: false });
      return true;
    } catch (error) {
      set({ sending: false, error: error instanceof Error ? error.message : String(error) });
      return false;
    }
  },
}));
