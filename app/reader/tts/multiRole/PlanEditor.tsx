// The custom plan editor: a name, and a voice for each role of the book.
import { useState } from 'react';
import { useT } from '@/core/i18n';
import { nameUnits, PLAN_NAME_UNITS, useMultiRoleConfigStore, type MultiRoleSelection, type RoleGroup, type RoleItem } from '@/tts/multiRole';
import { useTTSVoiceListStore, type TTSVoice } from '@/tts/voices';
import { bookLangOf } from './bookAccess.ts';
import { chooseRoleVoice, closePlanEditor, EMPTY_NAME, previewRole, retryParse, roleName, savePlanEditor, setEditorName } from './editor.ts';
import { MultiRoleDiy } from './MultiRoleDiy.tsx';
import { useMultiRolePlanStore } from './planStore.ts';

const primary = (lang: string | undefined) => (lang ?? '').toLowerCase().split(/[-_]/)[0] ?? '';

/** The role's voice language, else the book's when voices speak it, else the first offered. */
export function voiceLanguageFor(role: RoleItem, bookLang: string, voices: readonly TTSVoice[]): string {
  const offered = [...new Set(voices.map((v) => primary(v.lang)).filter(Boolean))];
  const own = primary(role.lang);
  if (own) return own;
  if (offered.includes(primary(bookLang))) return primary(bookLang);
  return offered[0] ?? '';
}

const groupOf = (group: RoleGroup) => String(group.groupType ?? group.type ?? '').toUpperCase();

function VoiceList({ role, bookKey, onDone }: { role: RoleItem; bookKey: string; onDone(): void }) {
  const { t } = useT();
  const voices = useTTSVoiceListStore((s) => s.edgeVoices);
  const lang = voiceLanguageFor(role, bookLangOf(bookKey), voices);
  const usable = voices.filter((v) => (v.voiceEngine || v.voiceId) && (!lang || primary(v.lang) === lang));
  const clones = usable.filter((v) => v.voiceType === 'CLONE' || v.isCloneVoice);
  const publics = usable.filter((v) => !(v.voiceType === 'CLONE' || v.isCloneVoice));
  const pick = (v: TTSVoice) => {
    chooseRoleVoice(role.characterId, { voiceId: (v.voiceEngine || v.voiceId)!, voiceType: v.voiceType ?? 'PUBLIC', voiceName: v.name, ...(v.avatar ? { voiceAvatar: v.avatar } : {}) });
    onDone();
  };
  const section = (title: string, list: TTSVoice[]) =>
    list.length > 0 && (
      <div>
        <div className="text-xs opacity-60">{title}</div>
        {list.map((v) => (
          <button key={v.id} type="button" className="block w-full p-1 text-left hover:bg-black/5" data-testid="multi-role-voice-option" data-voice={v.voiceEngine || v.voiceId} onClick={() => pick(v)}>
            {v.name}
          </button>
        ))}
      </div>
    );
  return (
    <div className="ml-4 rounded border p-1" data-testid="multi-role-voice-list">
      {section(t('reader_tts_multi_role_my_voices'), clones)}
      {section(t('reader_tts_multi_role_public_voices'), publics)}
    </div>
  );
}

function RoleRow({ role, bookKey }: { role: RoleItem; bookKey: string }) {
  const { t } = useT();
  const choice = useMultiRolePlanStore((s) => s.editor?.choices[role.characterId]);
  const [open, setOpen] = useState(false);
  const gender = String(role.gender ?? '').toUpperCase();
  return (
    <li data-testid="multi-role-role" data-character={role.characterId}>
      <div className="flex items-center gap-2 p-1">
        <div className="flex-1">
          <div>
            {roleName(role)} {gender === 'FEMALE' ? t('reader_tts_multi_role_female') : gender === 'MALE' ? t('reader_tts_multi_role_male') : ''}
          </div>
          {role.desc && <div className="text-xs opacity-60">{role.desc}</div>}
        </div>
        {choice && role.classicLines && (
          <button type="button" className="text-xs" data-testid="multi-role-role-preview" onClick={() => void previewRole(bookKey, role)}>
            {t('reader_tts_multi_role_preview')}
          </button>
        )}
        <button type="button" className="text-sm underline" data-testid="multi-role-role-voice" onClick={() => setOpen(!open)}>
          {choice?.voiceName ?? choice?.voiceId ?? t('reader_tts_multi_role_select_voice')}
        </button>
      </div>
      {open && <VoiceList role={role} bookKey={bookKey} onDone={() => setOpen(false)} />}
    </li>
  );
}

export function PlanEditor({ bookKey, playing, onSelectPlan }: { bookKey: string; playing: boolean; onSelectPlan(selection: MultiRoleSelection, playImmediate: boolean): void }) {
  const { t } = useT();
  const editor = useMultiRolePlanStore((s) => s.editor);
  const parse = useMultiRoleConfigStore((s) => String(s.status?.sharedParseStatus ?? ''));
  const progress = useMultiRolePlanStore((s) => s.progress.percent);
  const [moreOpen, setMoreOpen] = useState(false);
  const [nameError, setNameError] = useState(false);
  if (!editor) return null;
  const groups = editor.detail?.roleGroups ?? [];
  const rolesOf = (type: string) => groups.filter((g) => groupOf(g) === type).flatMap((g) => g.items);
  const list = (roles: RoleItem[]) => (
    <ul>
      {roles.map((r) => (
        <RoleRow key={r.characterId} role={r} bookKey={bookKey} />
      ))}
    </ul>
  );
  const failed = parse === 'PARTIAL_RETRY_REQUIRED' || parse === 'FAILED';
  const save = async () => {
    const result = await savePlanEditor({ playing, onSelectPlan });
    setNameError(result === EMPTY_NAME);
  };
  return (
    <div className="flex flex-col gap-2 p-2" data-testid="multi-role-editor">
      <label className="flex items-center gap-2">
        <span className="text-sm">{t('reader_tts_multi_role_plan_name')}</span>
        <input className="flex-1 rounded border px-2 py-1" data-testid="multi-role-plan-name" value={editor.name} onChange={(e) => setEditorName(e.target.value)} />
        <span className="text-xs opacity-60">
          {Math.ceil(nameUnits(editor.name))}/{PLAN_NAME_UNITS}
        </span>
      </label>
      {nameError && <div className="text-xs text-red-500">{t('reader_tts_multi_role_name_required')}</div>}
      {failed && !editor.detail && (
        <div className="flex items-center gap-2" data-testid="multi-role-editor-failed">
          <span>{parse === 'FAILED' ? t('reader_tts_multi_role_failed') : t('reader_tts_multi_role_partial_retry')}</span>
          <button type="button" className="underline" onClick={() => void retryParse(bookKey)}>
            {t('common_retry')}
          </button>
        </div>
      )}
      {editor.loading && !editor.detail && (
        <div className="flex flex-col items-center">
          <MultiRoleDiy />
          <span>{t('reader_tts_multi_role_parsing', { percent: Math.round(progress) })}</span>
        </div>
      )}
      {editor.detail && (
        <>
          <div className="text-xs font-medium opacity-70">{t('reader_tts_multi_role_main_roles')}</div>
          {list(rolesOf('MAIN'))}
          {rolesOf('MORE').length > 0 && (
            <>
              <button type="button" className="text-left text-xs underline" data-testid="multi-role-more-toggle" onClick={() => setMoreOpen(!moreOpen)}>
                {moreOpen ? t('reader_tts_multi_role_collapse_roles') : t('reader_tts_multi_role_more_roles')}
              </button>
              {moreOpen && list(rolesOf('MORE'))}
            </>
          )}
          {rolesOf('OTHER').length > 0 && (
            <>
              <div className="text-xs font-medium opacity-70">{t('reader_tts_multi_role_other_roles')}</div>
              {list(rolesOf('OTHER'))}
            </>
          )}
        </>
      )}
      <div className="flex justify-end gap-2">
        <button type="button" onClick={closePlanEditor}>
          {t('reader_tts_multi_role_cancel')}
        </button>
        <button type="button" className="rounded bg-blue-600 px-3 py-1 text-white disabled:opacity-60" data-testid="multi-role-save" disabled={editor.saving} onClick={() => void save()}>
          {t('reader_tts_multi_role_save')}
        </button>
      </div>
    </div>
  );
}
