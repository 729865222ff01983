// The e-mail and password flows of the settings page, without React: a
// verification code challenge with its resend countdown, and the steps that
// end each flow. Every password goes to the service as its digest.
import { createStore, type StoreApi } from 'zustand/vanilla';
import type { AccountApi } from './account-service.ts';
import {
  changePasswordErrorKey,
  needsNewCode,
  passwordDigest,
  resendSeconds,
  sendCodeErrorKey,
  verifyErrorKey,
  type Scene,
} from './account-rules.ts';

/** A flow step's result: done, or the text key of what to show. */
export type StepResult<T = void> = { ok: true; value: T } | { ok: false; errorKey: string };

const ok = <T>(value: T): StepResult<T> => ({ ok: true, value });
const fail = (errorKey: string): StepResult<never> => ({ ok: false, errorKey });

export interface ChallengeState {
  challengeId: string | null;
  /** Whole seconds until a resend is allowed. */
  countdown: number;
  sending: boolean;
}

export interface CodeChallenge {
  store: StoreApi<ChallengeState>;
  canResend(): boolean;
  send(email: string, scene: Scene): Promise<StepResult>;
  verify(email: string, code: string, scene: Scene): Promise<StepResult<string>>;
  reset(): void;
}

export function createCodeChallenge(api: AccountApi): CodeChallenge {
  const store = createStore<ChallengeState>(() => ({ challengeId: null, countdown: 0, sending: false }));
  let timer: ReturnType<typeof setInterval> | null = null;

  const stopTimer = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const startCountdown = (seconds: number) => {
    stopTimer();
    store.setState({ countdown: seconds });
    timer = setInterval(() => {
      const left = store.getState().countdown - 1;
      store.setState({ countdown: Math.max(0, left) });
      if (left <= 0) stopTimer();
    }, 1000);
  };

  async function send(email: string, scene: Scene): Promise<StepResult> {
    store.setState({ sending: true });
    try {
      const reply = await api.sendCode(email, scene);
      if (reply.code !== '0') return fail(sendCodeErrorKey(reply.code));
      const challengeId = reply.data?.challengeId;
      if (!challengeId) return fail('auth_send_code_failed');
      store.setState({ challengeId });
      startCountdown(resendSeconds(reply.data?.expireIn));
      return ok(undefined);
    } finally {
      store.setState({ sending: false });
    }
  }

  async function verify(email: string, code: string, scene: Scene): Promise<StepResult<string>> {
    const challengeId = store.getState().challengeId;
    if (!challengeId) return fail('auth_resend_verification');
    const reply = await api.verifyCode({ email, code, challengeId, scene });
    if (reply.code === '0') {
      const token = reply.data?.verifyToken;
      return token ? ok(token) : fail('auth_verification_failed');
    }
    // The new code goes out before the text that says so is shown.
    if (needsNewCode(reply.code)) await send(email, scene);
    return fail(verifyErrorKey(reply.code));
  }

  return {
    store,
    canResend: () => store.getState().countdown === 0 && !store.getState().sending,
    send,
    verify,
    reset() {
      stopTimer();
      store.setState({ challengeId: null, countdown: 0, sending: false });
    },
  };
}

export async function setPassword(api: AccountApi, verifyToken: string, password: string): Promise<StepResult> {
  const reply = await api.setPassword({ newPassword: await passwordDigest(password), verifyToken });
  return reply.code === '0' ? ok(undefined) : fail('auth_password_setting_failed');
}

export async function changePassword(api: AccountApi, current: string, next: string): Promise<StepResult> {
  const [oldPassword, newPassword] = await Promise.all([passwordDigest(current), passwordDigest(next)]);
  const reply = await api.changePasswordLogin({ oldPassword, newPassword });
  return reply.code === '0' ? ok(undefined) : fail(changePasswordErrorKey(reply.code));
}

export async function resetPassword(api: AccountApi, email: string, verifyToken: string, password: string): Promise<StepResult> {
  const reply = await api.resetPasswordLogin({ email, verifyToken, newPassword: await passwordDigest(password) });
  return reply.code === '0' ? ok(undefined) : fail('auth_update_failed');
}

/** Step 1 of linking: the address must be free. */
export async function checkLinkableEmail(api: AccountApi, email: string): Promise<StepResult> {
  const reply = await api.checkEmail(email);
  if (reply.code !== '0' || !reply.data) return fail('auth_email_verify_failed');
  return reply.data.userType === 'NEW_USER' ? ok(undefined) : fail('auth_email_already_linked');
}

export async function bindEmail(api: AccountApi, email: string, verifyToken: string, password: string): Promise<StepResult> {
  const reply = await api.bindEmail({ email, verifyToken, password: await passwordDigest(password) });
  return reply.code === '0' ? ok(undefined) : fail('auth_linking_failed');
}
