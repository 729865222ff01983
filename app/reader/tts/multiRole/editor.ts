// The plan editor's flows: loading the roles, waiting for a partial parse,
// saving the plan and previewing a role's line.
import { translate } from '@/core/i18n';
import { isReportedError } from '@/core/net';
import {
  clampPlanName,
  createVoicePlan,
  enableMultiRole,
  getMultiRoleStatus,
  getVoicePlanDetail,
  normalizeStatus,
  updateVoicePlan,
  updateVoiceSelection,
  useMultiRoleConfigStore,
  type PlanSelected,
  type RoleItem,
  type VoiceBinding,
  type VoicePlan,
} from '@/tts/multiRole';
import { bookLangOf, contentResourceIdOf, enablePosition } from './bookAccess.ts';
import { allPlans, loadMultiRolePlans, logFailure, POLL_MS, previewVoiceLines, selectMultiRolePlan, showMultiRoleError, type SelectOptions } from './flows.ts';
import { useMultiRolePlanStore, type EditorState } from './planStore.ts';

let editorRun = 0;
let partialTimer: ReturnType<typeof setTimeout> | null = null;

function stopPartialPoll(): void {
  if (partialTimer) clearTimeout(partialTimer);
  partialTimer = null;
}

const parseOf = () => String(useMultiRoleConfigStore.getState().status?.sharedParseStatus ?? '');

export const roleName = (role: RoleItem) => role.name ?? role.roleName ?? '';

function choicesOf(detail: { roleGroups: { items: RoleItem[] }[] }): EditorState['choices'] {
  const choices: EditorState['choices'] = {};
  for (const role of detail.roleGroups.flatMap((g) => g.items)) {
    const voiceId = role.voiceEngine || role.voiceId;
    if (voiceId) choices[role.characterId] = { voiceId, voiceType: role.voiceType ?? 'PUBLIC', ...(role.voiceName ? { voiceName: role.voiceName } : {}), ...(role.voiceAvatar ? { voiceAvatar: role.voiceAvatar } : {}) };
  }
  return choices;
}

async function loadDetail(run: number, crid: string, planType: string, planId: string): Promise<void> {
  try {
    const detail = await getVoicePlanDetail(crid, planType, planId);
    if (run !== editorRun) return;
    useMultiRolePlanStore.getState().patchEditor({ detail, choices: detail ? choicesOf(detail) : {}, loading: false, error: null });
  } catch (error) {
    if (run !== editorRun) return;
    useMultiRolePlanStore.getState().patchEditor({ loading: false, error: translate('reader_tts_service_error') });
    if (!isReportedError(error)) showMultiRoleError('reader_tts_service_error');
  }
}

/** Waits for a partial parse to finish before the roles can be shown. */
function pollPartial(run: number, bookKey: string, crid: string): void {
  stopPartialPoll();
  partialTimer = setTimeout(async () => {
    partialTimer = null;
    if (run !== editorRun) return;
    try {
      const status = await getMultiRoleStatus({ contentResourceId: crid });
      if (run !== editorRun) return;
      if (status) useMultiRoleConfigStore.getState().setStatus(status);
    } catch (error) {
      logFailure('status_failed', error);
    }
    const parse = parseOf();
    if (parse === 'SUCCESS') return void loadDetail(run, crid, 'ROLES', 'ROLES');
    if (parse === 'PARTIAL_RETRY_REQUIRED' || parse === 'FAILED') return void useMultiRolePlanStore.getState().patchEditor({ loading: false });
    pollPartial(run, bookKey, crid);
  }, POLL_MS);
}

export function openPlanEditor(bookKey: string, plan: VoicePlan | null): void {
  const run = ++editorRun;
  stopPartialPoll();
  const crid = contentResourceIdOf(bookKey);
  const name = plan ? plan.planName ?? plan.name ?? '' : translate('reader_tts_multi_role_default_plan_name');
  useMultiRolePlanStore.getState().patch({
    editor: { bookKey, planId: plan?.planId ?? null, name: clampPlanName(name), detail: null, loading: true, saving: false, choices: {}, error: null },
  });
  if (!crid) return void useMultiRolePlanStore.getState().patchEditor({ loading: false });
  if (plan) return void loadDetail(run, crid, 'CUSTOM', plan.planId);
  const parse = parseOf();
  if (parse === 'SUCCESS') return void loadDetail(run, crid, 'ROLES', 'ROLES');
  if (parse === 'PARTIAL_SUCCESS' || parse === 'QUEUED' || parse === 'PROCESSING') return pollPartial(run, bookKey, crid);
  useMultiRolePlanStore.getState().patchEditor({ loading: false });
}

export function closePlanEditor(): void {
  editorRun += 1;
  stopPartialPoll();
  useMultiRolePlanStore.getState().patch({ editor: null });
}

/** The parse failed or needs a retry: enabling is sent again and the status followed. */
export async function retryParse(bookKey: string): Promise<void> {
  const crid = contentResourceIdOf(bookKey);
  const position = enablePosition(bookKey);
  if (!crid || !position) return;
  const run = editorRun;
  useMultiRolePlanStore.getState().patchEditor({ loading: true });
  try {
    const status = normalizeStatus(await enableMultiRole({ contentResourceId: crid, lang: bookLangOf(bookKey), position }));
    if (status) useMultiRoleConfigStore.getState().setStatus(status);
    pollPartial(run, bookKey, crid);
  } catch (error) {
    useMultiRolePlanStore.getState().patchEditor({ loading: false });
    if (!isReportedError(error)) showMultiRoleError('reader_tts_service_error');
  }
}

export function setEditorName(name: string): void {
  useMultiRolePlanStore.getState().patchEditor({ name: clampPlanName(name) });
}

export function chooseRoleVoice(characterId: string, voice: EditorState['choices'][string] | null): void {
  const editor = useMultiRolePlanStore.getState().editor;
  if (!editor) return;
  const choices = { ...editor.choices };
  if (voice) choices[characterId] = voice;
  else delete choices[characterId];
  useMultiRolePlanStore.getState().patchEditor({ choices });
}

export function editorBindings(editor: EditorState): VoiceBinding[] {
  return Object.entries(editor.choices).map(([characterId, v]) => ({ characterId, voiceType: v.voiceType, voiceId: v.voiceId }));
}

export const EMPTY_NAME = 'empty';

/** Saves the plan, reloads the list and selects and previews it. */
export async function savePlanEditor(options: SelectOptions): Promise<'saved' | typeof EMPTY_NAME | 'failed'> {
  const editor = useMultiRolePlanStore.getState().editor;
  if (!editor || editor.saving) return 'failed';
  const planName = editor.name.trim();
  if (!planName) return EMPTY_NAME;
  const { bookKey } = editor;
  const crid = contentResourceIdOf(bookKey);
  if (!crid) return 'failed';
  const previous: PlanSelected | null | undefined = useMultiRolePlanStore.getState().plans[bookKey]?.selected;
  useMultiRolePlanStore.getState().patchEditor({ saving: true });
  try {
    const bindings = editorBindings(editor);
    let planId = editor.planId;
    if (planId) await updateVoicePlan({ contentResourceId: crid, planId, planName, bindings });
    else planId = await createVoicePlan({ contentResourceId: crid, planName, bindings });
    const plans = await loadMultiRolePlans(bookKey, crid);
    const saved = allPlans(plans).find((p) => p.planId === planId);
    closePlanEditor();
    if (saved) await selectMultiRolePlan(bookKey, saved, { ...options, force: true });
    else {
      const now = plans?.selected;
      if (previous && (previous.selectedId !== now?.selectedId || previous.selectedType !== now?.selectedType)) {
        await updateVoiceSelection({ contentResourceId: crid, selectedType: String(previous.selectedType), selectedId: previous.selectedId ?? '' }).catch(() => null);
      }
    }
    return 'saved';
  } catch (error) {
    useMultiRolePlanStore.getState().patchEditor({ saving: false });
    if (!isReportedError(error)) showMultiRoleError('reader_tts_service_error');
    return 'failed';
  }
}

/** A role's typical line in its bound voice. */
export function previewRole(bookKey: string, role: RoleItem): Promise<boolean> {
  const editor = useMultiRolePlanStore.getState().editor;
  const voice = editor?.choices[role.characterId];
  if (!voice || !role.classicLines) return Promise.resolve(false);
  return previewVoiceLines(`role:${role.characterId}`, [{ voiceId: voice.voiceId, voiceType: voice.voiceType, text: role.classicLines }], bookLangOf(bookKey));
}
