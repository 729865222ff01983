// The picker's "multiRole" tab: status, voice plans and the plan editor.
import { useEffect, useRef, useState } from 'react';
import { useT } from '@/core/i18n';
import { useTheme } from '@/core/theme';
import { remainingMinutes, statusClass, useMultiRoleConfigStore, type MultiRoleSelection, type VoicePlan } from '@/tts/multiRole';
import type { PickerTabProps } from '../picker/types.ts';
import { installMultiRoleBookSource } from './bookAccess.ts';
import { allPlans, deleteMultiRolePlan, enableMultiRoleReading, refreshMultiRoleStatus, selectMultiRolePlan, stopMultiRolePolling } from './flows.ts';
import { openPlanEditor } from './editor.ts';
import { MultiRoleDiy } from './MultiRoleDiy.tsx';
import { PlanAvatar } from './PlanAvatar.tsx';
import { PlanEditor } from './PlanEditor.tsx';
import { useMultiRolePlanStore } from './planStore.ts';

export interface MultiRolePlanTabProps extends PickerTabProps {
  /** A plan was chosen; `playImmediate` when reading should restart with it. */
  onSelectPlan(selection: MultiRoleSelection, playImmediate: boolean): void;
  /** Ready without a selected plan: the picker goes back to the single voice (once per book). */
  onStandardVoiceRestore?(): void;
  /** Reading pauses while a plan's sample plays. */
  onPause?(): void;
}

function useDarkMode(): boolean {
  try {
    return useTheme().isDarkMode;
  } catch {
    return false;
  }
}

function ProgressRing({ progress }: { progress: number }) {
  const r = 9;
  const length = 2 * Math.PI * r;
  return (
    <svg width="22" height="22" viewBox="0 0 22 22" data-testid="multi-role-preview-ring" aria-hidden>
      <circle cx="11" cy="11" r={r} fill="none" stroke="currentColor" strokeOpacity="0.2" strokeWidth="2" />
      <circle cx="11" cy="11" r={r} fill="none" stroke="currentColor" strokeWidth="2" strokeDasharray={length} strokeDashoffset={length * (1 - progress)} transform="rotate(-90 11 11)" />
    </svg>
  );
}

const restored = new Set<string>();

export function MultiRolePlanTab({ bookKey, playing, onSelectPlan, onStandardVoiceRestore, onPause }: MultiRolePlanTabProps) {
  const { t } = useT();
  const dark = useDarkMode();
  const enabled = useMultiRoleConfigStore((s) => s.enabled);
  const eligible = useMultiRoleConfigStore((s) => s.isBookEligible);
  const status = useMultiRoleConfigStore((s) => s.status);
  const enableLoading = useMultiRoleConfigStore((s) => s.enableLoading);
  const plans = useMultiRolePlanStore((s) => s.plans[bookKey] ?? null);
  const plansLoading = useMultiRolePlanStore((s) => s.plansLoading);
  const progress = useMultiRolePlanStore((s) => s.progress);
  const selection = useMultiRolePlanStore((s) => s.selections[bookKey] ?? null);
  const enableFailed = useMultiRolePlanStore((s) => s.enableFailed);
  const uploadPercent = useMultiRolePlanStore((s) => s.uploadPercent);
  const preview = useMultiRolePlanStore((s) => s.preview);
  const editor = useMultiRolePlanStore((s) => s.editor);
  const [deleting, setDeleting] = useState<VoicePlan | null>(null);
  const restore = useRef(onStandardVoiceRestore);
  restore.current = onStandardVoiceRestore;

  useEffect(() => {
    installMultiRoleBookSource();
    if (!enabled || !eligible) return;
    void refreshMultiRoleStatus(bookKey, {
      onNoSelection: () => {
        if (restored.has(bookKey)) return;
        restored.add(bookKey);
        restore.current?.();
      },
    });
    return () => stopMultiRolePolling(bookKey);
  }, [bookKey, enabled, eligible]);

  if (!enabled || !eligible) return null;
  const kind = statusClass(status);
  const select = (plan: VoicePlan) => void selectMultiRolePlan(bookKey, plan, { playing, onSelectPlan, ...(onPause ? { onPause } : {}) });

  if (editor && editor.bookKey === bookKey) return <PlanEditor bookKey={bookKey} playing={playing} onSelectPlan={onSelectPlan} />;

  if (kind === 'pending') {
    return (
      <div className="flex flex-col items-center gap-2 p-4" data-testid="multi-role-tab" data-status={status?.sharedParseStatus}>
        <MultiRoleDiy dark={dark} />
        <div data-testid="multi-role-progress">{t('reader_tts_multi_role_parsing', { percent: Math.round(progress.percent) })}</div>
        <div className="text-xs opacity-60">{t('reader_tts_multi_role_remaining', { minutes: remainingMinutes(status?.progress?.estimatedRemainingSeconds) })}</div>
      </div>
    );
  }

  if (kind !== 'ready') {
    return (
      <div className="flex flex-col items-center gap-3 p-4" data-testid="multi-role-tab" data-status={status?.sharedParseStatus ?? 'NONE'}>
        <p className="text-sm opacity-80">{kind === 'failed' ? t('reader_tts_multi_role_failed') : t('reader_tts_multi_role_intro')}</p>
        {uploadPercent !== null && <div data-testid="multi-role-upload">{t('reader_tts_multi_role_uploading', { percent: uploadPercent })}</div>}
        <button
          type="button"
          className="rounded-full bg-blue-600 px-4 py-1.5 text-white disabled:opacity-60"
          data-testid="multi-role-enable"
          disabled={enableLoading}
          onClick={() => void enableMultiRoleReading(bookKey)}
        >
          {enableLoading ? t('reader_tts_multi_role_enabling') : enableFailed || kind === 'failed' ? t('common_retry') : t('reader_tts_multi_role_enable')}
        </button>
      </div>
    );
  }

  const list = allPlans(plans);
  return (
    <div className="flex flex-col gap-2 p-2" data-testid="multi-role-tab" data-status={status?.sharedParseStatus}>
      {plansLoading && list.length === 0 && <div className="p-4 text-center opacity-60">{t('reader_tts_multi_role_loading')}</div>}
      <ul className="flex flex-col gap-1" role="listbox">
        {list.map((plan) => {
          const chosen = selection?.planId === plan.planId;
          const custom = plan.planType === 'CUSTOM';
          return (
            <li
              key={`${plan.planType}:${plan.planId}`}
              role="option"
              aria-selected={chosen}
              data-testid="multi-role-plan"
              data-plan-id={plan.planId}
              className={`flex cursor-pointer items-center gap-2 rounded-lg p-2 ${chosen ? 'bg-blue-500/15' : 'hover:bg-black/5'}`}
              onClick={() => select(plan)}
            >
              <PlanAvatar plan={plan} />
              <span className="flex-1 truncate">{custom ? plan.planName ?? plan.name : t('reader_tts_multi_role_smart_plan')}</span>
              {preview?.planId === plan.planId && <ProgressRing progress={preview.progress} />}
              {custom && (
                <>
                  <button type="button" className="text-xs opacity-70" data-testid="multi-role-plan-edit" onClick={(e) => (e.stopPropagation(), openPlanEditor(bookKey, plan))}>
                    {t('reader_tts_multi_role_edit')}
                  </button>
                  <button type="button" className="text-xs text-red-500" data-testid="multi-role-plan-delete" onClick={(e) => (e.stopPropagation(), setDeleting(plan))}>
                    {t('reader_tts_multi_role_delete')}
                  </button>
                </>
              )}
            </li>
          );
        })}
      </ul>
      <button type="button" className="rounded-lg border border-dashed p-2" data-testid="multi-role-create" onClick={() => openPlanEditor(bookKey, null)}>
        {t('reader_tts_multi_role_create_plan')}
      </button>
      {deleting && (
        <div role="alertdialog" className="rounded-lg border p-3" data-testid="multi-role-delete-dialog">
          <p className="font-medium">{t('reader_tts_multi_role_delete_confirm')}</p>
          <p className="text-sm opacity-70">{t('reader_tts_multi_role_delete_warning', { name: deleting.planName ?? deleting.name ?? '' })}</p>
          <div className="mt-2 flex justify-end gap-2">
            <button type="button" onClick={() => setDeleting(null)}>
              {t('reader_tts_multi_role_cancel')}
            </button>
            <button
              type="button"
              className="text-red-500"
              data-testid="multi-role-delete-confirm"
              onClick={() => {
                const plan = deleting;
                setDeleting(null);
                void deleteMultiRolePlan(bookKey, plan);
              }}
            >
              {t('reader_tts_multi_role_delete')}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
