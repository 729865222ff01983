// Multi-role reading's flows on the picker's tab: status refresh and polling,
// plans, enabling, selecting (with the spoken preview), clearing and deleting.
import { appEventBus, AppEvents } from '@/core/events';
import { translate } from '@/core/i18n';
import { getCache, setCache } from '@/core/theme';
import { logger } from '@/core/logging';
import { apiClient, isReportedError } from '@/core/net';
import { getTTSManager } from '@/tts';
import {
  advanceProgress,
  deleteVoicePlan,
  enableMultiRole,
  getMultiRoleStatus,
  getVoicePlans,
  INITIAL_PROGRESS,
  isPendingStatus,
  isReadyStatus,
  PROGRESS_STEP,
  PROGRESS_TICK_MS,
  synthesizeMultiRolePreview,
  updateVoiceSelection,
  useMultiRoleConfigStore,
  voiceLinesSsml,
  type BookRef,
  type MultiRoleSelection,
  type MultiRoleStatus,
  type PlanSelected,
  type VoicePlan,
  type VoicePlans,
} from '@/tts/multiRole';
import { uploadDeps } from '../../translation/uploadDeps.tsx';
import { bookLangOf, bookLocaleOf, bookOf, configOf, contentResourceIdOf, enablePosition, patchConfig, setContentResourceId } from './bookAccess.ts';
import { useMultiRolePlanStore } from './planStore.ts';

export const POLL_MS = 2000;
export const UPLOAD_PERCENT_EVENT = 'uploadPercentChange';
export const SAME_PLAN_CLICK_MS = 600;

// Only the failure's text: requests carry book text and ids that stay out of the log.
export const logFailure = (event: string, error: unknown) => logger.warn(`tts.multi_role.${event}`, { error: error instanceof Error ? error.message : String((error as { message?: unknown } | null)?.message ?? error) });
const log = logFailure;

function showError(key: string): void {
  void appEventBus.dispatch(AppEvents.globalMessage, { msgType: 'error', content: translate(key) });
}

// ---- records ----

const planName = (plan: VoicePlan) => plan.planName ?? plan.name ?? '';

export function allPlans(plans: VoicePlans | null | undefined): VoicePlan[] {
  if (!plans) return [];
  return [...(plans.smartPlan ? [{ ...plans.smartPlan, planType: 'SMART' }] : []), ...(plans.customPlans ?? []).map((p) => ({ ...p, planType: 'CUSTOM' }))];
}

export const hasSelection = (selected: PlanSelected | null | undefined) => !!selected?.selectedId && selected.selectedType !== 'NONE';

export function findSelectedPlan(plans: VoicePlans | null | undefined): VoicePlan | null {
  const selected = plans?.selected;
  if (!hasSelection(selected)) return null;
  return allPlans(plans).find((p) => p.planId === selected!.selectedId) ?? null;
}

export function selectionOf(plan: VoicePlan, lang: string): MultiRoleSelection {
  const first = (plan.previewScripts ?? []).find((s) => s.voiceEngine || s.voiceId);
  return {
    planType: plan.planType === 'CUSTOM' ? 'CUSTOM' : 'SMART',
    planId: plan.planId,
    name: planName(plan),
    previewVoiceId: first?.voiceEngine || first?.voiceId || '',
    previewVoiceLang: lang,
    ...(first?.voiceType ? { previewVoiceType: first.voiceType } : {}),
    ...(first?.voiceName ? { previewVoiceName: first.voiceName } : {}),
  };
}

function bookRef(bookKey: string): BookRef | null {
  const crid = contentResourceIdOf(bookKey);
  if (crid) return { contentResourceId: crid };
  const book = bookOf(bookKey);
  const bookId = book?.sourceBookId || book?.bookId;
  return bookId ? { bookId } : null;
}

// ---- reading on or off ----

export const READING_ENABLED_KEY = 'multiRoleReadingEnabled:';

/** Remembered per book, so a later run starts in multi-role mode before the tab was opened. */
function setReadingEnabled(bookKey: string, on: boolean): void {
  useMultiRoleConfigStore.getState().setReadingEnabled(on);
  setCache(`${READING_ENABLED_KEY}${bookKey}`, on);
}

export const isMultiRoleReadingRemembered = (bookKey: string) => getCache<boolean>(`${READING_ENABLED_KEY}${bookKey}`) === true;

// ---- the speech host ----

function switchSpeechHost(on: boolean): void {
  const manager = getTTSManager();
  manager.setWsTtsHost(on ? useMultiRoleConfigStore.getState().wsTtsHost : '');
  manager.disconnect();
}

// ---- polling and progress ----

const pollers = new Map<string, ReturnType<typeof setTimeout>>();
let ticker: ReturnType<typeof setInterval> | null = null;

function stopTicker(): void {
  if (ticker) clearInterval(ticker);
  ticker = null;
}

function startTicker(): void {
  if (ticker) return;
  ticker = setInterval(() => {
    if (!isPendingStatus(useMultiRoleConfigStore.getState().status)) return stopTicker();
    const plan = useMultiRolePlanStore.getState();
    plan.patch({ progress: advanceProgress(plan.progress, null, PROGRESS_STEP) });
  }, PROGRESS_TICK_MS);
}

export function stopMultiRolePolling(bookKey?: string): void {
  for (const [key, timer] of pollers) {
    if (bookKey && key !== bookKey) continue;
    clearTimeout(timer);
    pollers.delete(key);
  }
  if (!bookKey || pollers.size === 0) stopTicker();
}

function schedulePoll(bookKey: string): void {
  if (pollers.has(bookKey)) return;
  pollers.set(
    bookKey,
    setTimeout(() => {
      pollers.delete(bookKey);
      void refreshMultiRoleStatus(bookKey);
    }, POLL_MS),
  );
}

function applyStatus(status: MultiRoleStatus | null): void {
  const config = useMultiRoleConfigStore.getState();
  const previous = config.status;
  config.setStatus(status);
  const plan = useMultiRolePlanStore.getState();
  if (isPendingStatus(status)) {
    const base = isPendingStatus(previous) ? plan.progress : INITIAL_PROGRESS;
    plan.patch({ progress: advanceProgress(base, status?.progress ?? null) });
    startTicker();
  } else if (isReadyStatus(status)) {
    plan.patch({ progress: { ...plan.progress, percent: 100 } });
  }
}

// ---- plans ----

/** Shows the cached plans at once, then the service's when they differ. */
export async function loadMultiRolePlans(bookKey: string, contentResourceId: string): Promise<VoicePlans | null> {
  const store = useMultiRolePlanStore.getState();
  const cached = configOf(bookKey)?.multiRoleVoicePlans ?? store.plans[bookKey] ?? null;
  if (cached) store.setPlans(bookKey, cached);
  else store.patch({ plansLoading: true });
  let plans = cached;
  try {
    const answer = await getVoicePlans(contentResourceId);
    if (answer && JSON.stringify(answer) !== JSON.stringify(cached)) {
      plans = answer;
      useMultiRolePlanStore.getState().setPlans(bookKey, answer);
      await patchConfig(bookKey, { multiRoleVoicePlans: answer });
    }
  } catch (error) {
    log('plans_failed', error);
  } finally {
    useMultiRolePlanStore.getState().patch({ plansLoading: false });
  }
  const selected = findSelectedPlan(plans);
  useMultiRolePlanStore.getState().setSelection(bookKey, selected ? selectionOf(selected, bookLocaleOf(bookKey)) : null);
  return plans;
}

async function onReady(bookKey: string, contentResourceId: string, hooks: RefreshHooks): Promise<void> {
  const plans = await loadMultiRolePlans(bookKey, contentResourceId);
  const on = hasSelection(plans?.selected);
  setReadingEnabled(bookKey, on);
  if (!on) hooks.onNoSelection?.();
}

export interface RefreshHooks {
  /** Ready, but no plan selected: the picker goes back to the single voice. */
  onNoSelection?: () => void;
}

const refreshHooks = new Map<string, RefreshHooks>();

/** When the picker opens, the book changes and after enabling; repeats every 2 s while pending. */
export async function refreshMultiRoleStatus(bookKey: string, hooks?: RefreshHooks): Promise<void> {
  if (hooks) refreshHooks.set(bookKey, hooks);
  const activeHooks = refreshHooks.get(bookKey) ?? {};
  const config = useMultiRoleConfigStore.getState();
  if (!config.enabled || !config.isBookEligible) return;
  const ref = bookRef(bookKey);
  if (!ref) {
    applyStatus(null);
    return;
  }
  const cached = configOf(bookKey)?.multiRoleStatus;
  if (isReadyStatus(cached) && cached?.contentResourceId) {
    applyStatus(cached);
    await onReady(bookKey, cached.contentResourceId, activeHooks);
    return;
  }
  config.setStatusLoading(true);
  let status: MultiRoleStatus | null;
  try {
    status = await getMultiRoleStatus(ref);
  } catch (error) {
    log('status_failed', error);
    return;
  } finally {
    useMultiRoleConfigStore.getState().setStatusLoading(false);
  }
  applyStatus(status);
  if (status?.contentResourceId) setContentResourceId(bookKey, status.contentResourceId);
  if (isReadyStatus(status) && status?.contentResourceId) {
    await patchConfig(bookKey, { multiRoleStatus: status });
    await onReady(bookKey, status.contentResourceId, activeHooks);
  } else if (isPendingStatus(status)) schedulePoll(bookKey);
}

// ---- enabling ----

async function serviceHoldsBook(bookId: string): Promise<boolean> {
  try {
    const reply = (await apiClient.get('/api/bookshelves/books/brief', { params: { bookIds: bookId }, silent: true })) as { code?: unknown; data?: unknown };
    if (String(reply?.code) !== '0' || !Array.isArray(reply.data)) return false;
    const first = reply.data[0] as { deletedFile?: unknown } | undefined;
    return !!first && !first.deletedFile;
  } catch {
    return false;
  }
}

async function uploadBook(bookKey: string): Promise<void> {
  const book = uploadDeps.book(bookKey);
  if (!book) throw new Error('Book ID not found');
  const plan = useMultiRolePlanStore.getState();
  plan.patch({ uploadPercent: 0 });
  try {
    await uploadDeps.saveMetadata(bookKey, book);
    await uploadDeps.upload(bookKey, book, (raw) => {
      const percent = Math.min(100, Math.max(0, Math.round(raw)));
      useMultiRolePlanStore.getState().patch({ uploadPercent: percent });
      void appEventBus.dispatch(UPLOAD_PERCENT_EVENT, { bookKey, percent });
    });
  } finally {
    useMultiRolePlanStore.getState().patch({ uploadPercent: null });
  }
}

export async function enableMultiRoleReading(bookKey: string): Promise<void> {
  const config = useMultiRoleConfigStore.getState();
  if (config.readingEnabled || config.enableLoading) return;
  config.setEnableLoading(true);
  useMultiRolePlanStore.getState().patch({ enableFailed: false });
  try {
    const book = bookOf(bookKey);
    const bookId = book?.sourceBookId || book?.bookId || '';
    let crid = contentResourceIdOf(bookKey);
    if (!crid && bookId && !(await serviceHoldsBook(bookId))) await uploadBook(bookKey);
    const position = enablePosition(bookKey);
    if (!position) throw new Error('Book CFI not found');
    if (!crid && !bookId) throw new Error('Book ID not found');
    const status = await enableMultiRole({ ...(crid ? { contentResourceId: crid } : { bookId }), lang: bookLangOf(bookKey), position });
    crid = status?.contentResourceId || crid;
    if (crid) setContentResourceId(bookKey, crid);
    applyStatus(status);
    if (isReadyStatus(status) && crid) {
      await patchConfig(bookKey, { multiRoleStatus: { ...status, contentResourceId: crid } });
      await loadMultiRolePlans(bookKey, crid);
      setReadingEnabled(bookKey, true);
      switchSpeechHost(true);
    } else if (isPendingStatus(status)) schedulePoll(bookKey);
    else setReadingEnabled(bookKey, false);
  } catch (error) {
    log('enable_failed', error);
    useMultiRolePlanStore.getState().patch({ enableFailed: true });
    if (!isReportedError(error)) showError('reader_tts_service_error');
  } finally {
    useMultiRoleConfigStore.getState().setEnableLoading(false);
  }
}

// ---- selecting ----

let lastClick: { planId: string; at: number } | null = null;
let previewRun = 0;
let previewAudio: HTMLAudioElement | null = null;

export function stopMultiRolePreview(): void {
  previewRun += 1;
  previewAudio?.pause();
  previewAudio = null;
  useMultiRolePlanStore.getState().patch({ preview: null });
}

async function playPieces(pieces: string[], planId: string, run: number): Promise<void> {
  for (let i = 0; i < pieces.length; i++) {
    if (run !== previewRun) return;
    const audio = new Audio(`data:audio/wav;base64,${pieces[i]}`);
    previewAudio = audio;
    await new Promise<void>((resolve) => {
      const done = () => resolve();
      audio.addEventListener('ended', done, { once: true });
      audio.addEventListener('error', done, { once: true });
      audio.addEventListener('timeupdate', () => {
        if (run !== previewRun || !audio.duration) return;
        useMultiRolePlanStore.getState().patch({ preview: { planId, progress: (i + audio.currentTime / audio.duration) / pieces.length } });
      });
      audio.play().catch(done);
    });
  }
}

/** Speaks up to two lines of the plan; answers whether sound was produced. */
export async function previewVoiceLines(planId: string, lines: { voiceId: string; voiceType?: string; text: string }[], lang: string): Promise<boolean> {
  stopMultiRolePreview();
  const run = previewRun;
  if (lines.length === 0) return false;
  useMultiRolePlanStore.getState().patch({ preview: { planId, progress: 0 } });
  try {
    const audio = await synthesizeMultiRolePreview({
      ssml: voiceLinesSsml(lines),
      voice: lines[0]!.voiceId,
      ...(lines[0]!.voiceType ? { voiceType: lines[0]!.voiceType } : {}),
      lang,
      host: useMultiRoleConfigStore.getState().wsTtsHost,
    });
    if (run !== previewRun) return false;
    await playPieces(audio.pieces, planId, run);
    return true;
  } catch (error) {
    log('preview_failed', error);
    if (run === previewRun) showError('web_import_connect_failed');
    return false;
  } finally {
    if (run === previewRun) useMultiRolePlanStore.getState().patch({ preview: null });
  }
}

function previewLines(plan: VoicePlan) {
  return (plan.previewScripts ?? [])
    .filter((s) => s.text && (s.voiceEngine || s.voiceId))
    .slice(0, 2)
    .map((s) => ({ voiceId: (s.voiceEngine || s.voiceId)!, ...(s.voiceType ? { voiceType: s.voiceType } : {}), text: s.text! }));
}

async function storeSelected(bookKey: string, selected: PlanSelected): Promise<void> {
  const plans = useMultiRolePlanStore.getState().plans[bookKey] ?? configOf(bookKey)?.multiRoleVoicePlans ?? {};
  const next = { ...plans, selected };
  useMultiRolePlanStore.getState().setPlans(bookKey, next);
  await patchConfig(bookKey, { multiRoleVoicePlans: next });
}

export interface SelectOptions {
  playing: boolean;
  onSelectPlan(selection: MultiRoleSelection, playImmediate: boolean): void;
  /** Reading pauses while the plan's sample plays. */
  onPause?(): void;
  now?: number;
  /** Not a click: the 600 ms guard does not apply. */
  force?: boolean;
}

export async function selectMultiRolePlan(bookKey: string, plan: VoicePlan, options: SelectOptions): Promise<void> {
  const now = options.now ?? Date.now();
  if (!options.force) {
    if (lastClick && lastClick.planId === plan.planId && now - lastClick.at < SAME_PLAN_CLICK_MS) return;
    lastClick = { planId: plan.planId, at: now };
  }
  const crid = contentResourceIdOf(bookKey);
  if (!isReadyStatus(useMultiRoleConfigStore.getState().status) || !crid) return;
  const request = { selectedType: plan.planType === 'CUSTOM' ? 'CUSTOM' : 'SMART', selectedId: plan.planId };
  let selected: PlanSelected = request;
  try {
    selected = (await updateVoiceSelection({ contentResourceId: crid, ...request })) ?? request;
  } catch (error) {
    log('selection_failed', error);
  }
  await storeSelected(bookKey, selected);
  setReadingEnabled(bookKey, true);
  switchSpeechHost(true);
  const selection = selectionOf(plan, bookLocaleOf(bookKey));
  useMultiRolePlanStore.getState().setSelection(bookKey, selection);
  useMultiRoleConfigStore.getState().setPendingSelection(bookKey, selection);
  if (!options.playing) options.onSelectPlan(selection, false);
  const lines = previewLines(plan);
  if (lines.length) {
    if (options.playing) options.onPause?.();
    await previewVoiceLines(plan.planId, lines, bookLangOf(bookKey));
  }
  if (options.playing) options.onSelectPlan(selection, true);
}

/** A single voice was chosen: multi-role reading ends for the book. */
export async function clearMultiRoleSelection(bookKey: string): Promise<void> {
  stopMultiRolePreview();
  const config = useMultiRoleConfigStore.getState();
  const wasOn = config.readingEnabled;
  setReadingEnabled(bookKey, false);
  config.setPendingSelection(bookKey, null);
  useMultiRolePlanStore.getState().setSelection(bookKey, null);
  getTTSManager().setWsTtsHost('');
  const crid = contentResourceIdOf(bookKey);
  if (!wasOn || !crid) return;
  try {
    const selected = (await updateVoiceSelection({ contentResourceId: crid, selectedType: 'NONE', selectedId: '' })) ?? { selectedType: 'NONE', selectedId: '' };
    await storeSelected(bookKey, selected);
  } catch (error) {
    log('clear_failed', error);
  }
}

export function getMultiRoleSelection(bookKey: string): MultiRoleSelection | null {
  return useMultiRolePlanStore.getState().selections[bookKey] ?? null;
}

// ---- deleting ----

export async function deleteMultiRolePlan(bookKey: string, plan: VoicePlan): Promise<void> {
  const crid = contentResourceIdOf(bookKey);
  if (!crid) return;
  try {
    const selected = await deleteVoicePlan({ contentResourceId: crid, planId: plan.planId });
    const plans = await reloadPlans(bookKey, crid, selected);
    if (hasSelection(selected)) {
      const chosen = allPlans(plans).find((p) => p.planId === selected!.selectedId);
      if (chosen) {
        const selection = selectionOf(chosen, bookLocaleOf(bookKey));
        useMultiRolePlanStore.getState().setSelection(bookKey, selection);
        useMultiRoleConfigStore.getState().setPendingSelection(bookKey, selection);
      }
      setReadingEnabled(bookKey, true);
    }
  } catch (error) {
    log('delete_failed', error);
    if (!isReportedError(error)) showError('reader_tts_service_error');
  }
}

async function reloadPlans(bookKey: string, crid: string, selected: PlanSelected | null): Promise<VoicePlans | null> {
  if (selected) await storeSelected(bookKey, selected);
  return loadMultiRolePlans(bookKey, crid);
}

export { reloadPlans as reloadMultiRolePlans, showError as showMultiRoleError };
