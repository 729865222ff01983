// The service's multi-role operations. Status and plan list are asked
// silently: the picker keeps its last known state when they fail.
import { apiClient, type ApiEnvelope } from '@/core/net/index.ts';
import { normalizeStatus } from './status.ts';
import type { MultiRoleStatus, PlanDetail, PlanSelected, VoiceBinding, VoicePlans } from './types.ts';

const BASE = '/api/multi-role/books';

export type BookRef = { contentResourceId: string } | { bookId: string };

async function data<T>(request: Promise<unknown>): Promise<T | undefined> {
  const reply = (await request) as ApiEnvelope<T> | undefined;
  return reply?.data;
}

export async function getMultiRoleStatus(ref: BookRef): Promise<MultiRoleStatus | null> {
  return normalizeStatus(await data(apiClient.get(`${BASE}/status`, { params: ref, silent: true })));
}

export async function enableMultiRole(body: BookRef & { lang: string; position: string }): Promise<MultiRoleStatus | null> {
  return normalizeStatus(await data(apiClient.post(`${BASE}/enable`, body)));
}

export async function getVoicePlans(contentResourceId: string): Promise<VoicePlans | null> {
  return (await data<VoicePlans>(apiClient.get(`${BASE}/voice-plans`, { params: { contentResourceId }, silent: true }))) ?? null;
}

export async function getVoicePlanDetail(contentResourceId: string, planType = 'ROLES', planId = 'ROLES'): Promise<PlanDetail | null> {
  const detail = await data<PlanDetail>(apiClient.get(`${BASE}/voice-plan-detail`, { params: { contentResourceId, planType, planId } }));
  return detail ? { ...detail, roleGroups: Array.isArray(detail.roleGroups) ? detail.roleGroups : [] } : null;
}

export async function createVoicePlan(body: { contentResourceId: string; planName: string; bindings: VoiceBinding[] }): Promise<string> {
  const answer = await data<unknown>(apiClient.post(`${BASE}/voice-plan/create`, body));
  if (typeof answer === 'string' || typeof answer === 'number') return String(answer);
  const record = (answer ?? {}) as { planId?: unknown; id?: unknown };
  return String(record.planId ?? record.id ?? '');
}

export async function updateVoicePlan(body: { contentResourceId: string; planId: string; planName: string; bindings: VoiceBinding[] }): Promise<void> {
  await apiClient.post(`${BASE}/voice-plan/update`, body);
}

function selectedOf(answer: unknown): PlanSelected | null {
  const record = (answer ?? null) as { selected?: PlanSelected; selectedType?: string } | null;
  if (record?.selected && typeof record.selected === 'object') return record.selected;
  if (record && typeof record.selectedType === 'string') return record as PlanSelected;
  return null;
}

export async function deleteVoicePlan(body: { contentResourceId: string; planId: string }): Promise<PlanSelected | null> {
  return selectedOf(await data(apiClient.post(`${BASE}/voice-plan/delete`, body)));
}

export async function updateVoiceSelection(body: { contentResourceId: string; selectedType: string; selectedId: string }): Promise<PlanSelected | null> {
  return selectedOf(await data(apiClient.post(`${BASE}/voice-selection/update`, body)));
}

export interface SsmlRequest {
  contentResourceId: string;
  lang: string;
  position: number;
  text: string;
  planType: string;
  planId: string;
  sa?: boolean;
}

export async function getMultiRoleSsml(body: SsmlRequest, signal?: AbortSignal): Promise<string> {
  const { sa, ...rest } = body;
  const answer = await data<unknown>(apiClient.post(`${BASE}/ssml`, sa ? { ...rest, sa: true } : rest, { signal, silent: true }));
  if (typeof answer === 'string') return answer;
  const ssml = (answer as { ssml?: unknown } | undefined)?.ssml;
  return typeof ssml === 'string' ? ssml : '';
}
