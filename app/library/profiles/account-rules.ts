// The account page's decisions: what a password, address and nickname must
// be, how passwords travel, and which text an answered code shows.

export const MIN_PASSWORD_LENGTH = 8;
export const MAX_NICKNAME_LENGTH = 20;
export const CODE_LENGTH = 6;
export const DEFAULT_RESEND_SECONDS = 60;

export type Scene = 'EMAIL_REGISTER' | 'RESET_PASSWORD_LOGIN' | 'BIND_EMAIL_LOGIN' | 'BIND_EMAIL' | 'SET_PASSWORD';
export type EmailBindState = 'NOT_BIND' | 'BOUND_NEED_PASSWORD' | 'BOUND';

/** The only form in which a password leaves the page: lower-case hex SHA-256. */
export async function passwordDigest(password: string): Promise<string> {
  const bytes = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(password)));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function isPasswordAcceptable(password: string): boolean {
  return password.length >= MIN_PASSWORD_LENGTH;
}

export function isEmailAddress(value: string): boolean {
  if (/\s/.test(value)) return false;
  const parts = value.split('@');
  if (parts.length !== 2) return false;
  const [local, domain] = parts as [string, string];
  if (!local || !domain || !domain.includes('.')) return false;
  const last = domain.slice(domain.lastIndexOf('.') + 1);
  return (last.match(/[A-Za-z]/g)?.length ?? 0) >= 2;
}

const EMOJI = /[\p{Extended_Pictographic}\p{Emoji_Presentation}]/u;

/** The text key of what is wrong with a nickname, or null when it may be sent. */
export function nicknameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return 'profile_nickname_empty';
  if ([...trimmed].length > MAX_NICKNAME_LENGTH) return 'profile_nickname_max_length';
  if (EMOJI.test(trimmed)) return 'profile_nickname_emoji_not_supported';
  return null;
}

export function resendSeconds(expireIn: unknown): number {
  const seconds = Math.floor(Number(expireIn));
  return Number.isFinite(seconds) && seconds > 0 ? seconds : DEFAULT_RESEND_SECONDS;
}

export function emailBindStateOf(user: Record<string, unknown> | null | undefined): EmailBindState {
  const state = user?.emailBindState ?? user?.email_bind_state;
  return state === 'BOUND' || state === 'BOUND_NEED_PASSWORD' ? state : 'NOT_BIND';
}

const sameCode = (code: unknown, expected: number) => code !== undefined && code !== null && String(code) === String(expected);

export function sendCodeErrorKey(code: unknown): string {
  if (sameCode(code, 200017)) return 'auth_daily_limit_send';
  if (sameCode(code, 200016)) return 'common_too_many_requests';
  return 'auth_send_code_failed';
}

/** Codes after which the service expects a new code to be sent at once. */
export function needsNewCode(code: unknown): boolean {
  return sameCode(code, 200014) || sameCode(code, 200015);
}

export function verifyErrorKey(code: unknown): string {
  if (sameCode(code, 200014)) return 'auth_code_expired';
  if (sameCode(code, 200015)) return 'auth_too_many_attempts';
  return 'auth_invalid_code';
}

export function changePasswordErrorKey(code: unknown): string {
  if (sameCode(code, 200022)) return 'auth_daily_limit_attempts';
  if (sameCode(code, 200018)) return 'auth_incorrect_password';
  return 'auth_update_failed';
}

export type AvatarType = 'image/png' | 'image/jpeg';

/** PNG and JPEG only; the crop keeps PNG as PNG and makes JPEG of the rest. */
export function avatarTypeOf(file: { type: string; name: string }): AvatarType | null {
  const type = file.type.toLowerCase();
  if (type === 'image/png') return 'image/png';
  if (type === 'image/jpeg' || type === 'image/jpg') return 'image/jpeg';
  if (!type && /\.png$/i.test(file.name)) return 'image/png';
  if (!type && /\.jpe?g$/i.test(file.name)) return 'image/jpeg';
  return null;
}

export const AVATAR_SIZE = 512;
export const CROP_AREA = 360;
export const CROP_HOLE = { x: 60, y: 60, size: 240 } as const;
export const ZOOM_MIN = 1;
export const ZOOM_MAX = 4;
export const ZOOM_STEP = 0.08;

export function nextZoom(zoom: number, wheelDeltaY: number): number {
  const next = zoom + (wheelDeltaY < 0 ? ZOOM_STEP : -ZOOM_STEP);
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(next * 100) / 100));
}

export function avatarFileName(type: AvatarType): string {
  return `avatar-crop.${type === 'image/png' ? 'png' : 'jpg'}`;
}
