// The account requests of the settings page. Failures are not shown
// app-wide: each flow says what went wrong in its own dialog.
import { apiClient, type ApiEnvelope } from '@/core/net';
import { callService } from '@/core/transfers';
import type { Scene } from './account-rules.ts';

export interface Reply<T = unknown> {
  /** "0" on success; the service's code, or "error" when no answer came. */
  code: string;
  data?: T;
}

export interface AccountApi {
  checkEmail(email: string): Promise<Reply<{ userType?: string }>>;
  sendCode(email: string, scene: Scene): Promise<Reply<{ challengeId?: string; expireIn?: number }>>;
  verifyCode(body: { email: string; code: string; challengeId: string; scene: Scene }): Promise<Reply<{ verifyToken?: string }>>;
  resetPasswordLogin(body: { email: string; verifyToken: string; newPassword: string }): Promise<Reply>;
  bindEmail(body: { email: string; verifyToken: string; password: string }): Promise<Reply>;
  changePasswordLogin(body: { oldPassword: string; newPassword: string }): Promise<Reply>;
  setPassword(body: { newPassword: string; verifyToken: string }): Promise<Reply>;
  updateProfile(fields: { nickname?: string; avatar?: File }): Promise<Record<string, unknown> | null>;
}

function isEnvelope(value: unknown): value is ApiEnvelope {
  return typeof value === 'object' && value !== null && !(value instanceof Error) && 'code' in value;
}

async function post<T>(path: string, body: object): Promise<Reply<T>> {
  try {
    const envelope = (await apiClient.post(path, body, { skipGlobalBusinessError: true })) as unknown as ApiEnvelope<T>;
    // An answer without an envelope code counts as a failure: nothing confirms it.
    return { code: envelope?.code === undefined || envelope?.code === null ? 'error' : String(envelope.code), data: envelope?.data };
  } catch (error) {
    // Only the code of the service's own answer matters here; the body of the
    // reply (which may carry a token) is dropped.
    return { code: isEnvelope(error) ? String(error.code) : 'error' };
  }
}

export const accountApi: AccountApi = {
  checkEmail: (email) => post('/api/users/email/check', { email }),
  sendCode: (email, scene) => post('/api/users/email/sendCode', { email, scene }),
  verifyCode: (body) => post('/api/users/email/verifyCode', body),
  // The `userToken` these two answer is never kept: the shell's request
  // context stays the only source of credentials.
  resetPasswordLogin: async (body) => ({ code: (await post('/api/users/email/resetPasswordLogin', body)).code }),
  bindEmail: (body) => post('/api/users/email/bind', body),
  changePasswordLogin: async (body) => ({ code: (await post('/api/users/email/changePasswordLogin', body)).code }),
  setPassword: (body) => post('/api/users/email/setPassword', body),
  // Multipart: the API client's JSON content type would turn the form into
  // JSON without the file, so it goes as the plain uploaders send forms.
  async updateProfile(fields) {
    const form = new FormData();
    if (fields.nickname !== undefined) form.append('nickname', fields.nickname);
    if (fields.avatar !== undefined) form.append('avatar', fields.avatar, fields.avatar.name);
    const user = await callService<Record<string, unknown> | null>('POST', '/api/users/profile/update', form);
    return user && typeof user === 'object' ? user : null;
  },
};
