import { afterEach, describe, expect, test, vi } from 'vitest';
import { apiClient } from '@/core/net';
import {
  avatarTypeOf,
  changePasswordErrorKey,
  emailBindStateOf,
  isEmailAddress,
  nextZoom,
  nicknameProblem,
  passwordDigest,
  resendSeconds,
  sendCodeErrorKey,
} from './account-rules.ts';
import { bindEmail, changePassword, checkLinkableEmail, createCodeChallenge } from './account-flows.ts';
import { accountApi, type AccountApi, type Reply } from './account-service.ts';
import { holeSource } from './avatar-crop.ts';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('account rules', () => {
  test('the password digest is lower-case hex SHA-256', async () => {
    expect(await passwordDigest('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    const digest = await passwordDigest('Secret pass 1');
    expect(digest).toMatch(/^[0-9a-f]{64}$/);
    expect(await passwordDigest('Secret pass 1')).toBe(digest);
  });

  test.each([
    ['Ann', null],
    ['  ', 'profile_nickname_empty'],
    ['a'.repeat(20), null],
    ['a'.repeat(21), 'profile_nickname_max_length'],
    ['读书人'.repeat(6) + '好', null],
    ['Ann 📚', 'profile_nickname_emoji_not_supported'],
    ['Ann ❤️', 'profile_nickname_emoji_not_supported'],
  ])('nickname %j', (name, problem) => {
    expect(nicknameProblem(name)).toBe(problem);
  });

  test.each([
    ['a@b.co', true],
    ['ann@mail.example.org', true],
    ['a b@c.de', false],
    ['a@@c.de', false],
    ['@c.de', false],
    ['a@cde', false],
    ['a@c.d1', false],
    ['a@c.1x', false],
  ])('address %j', (address, valid) => {
    expect(isEmailAddress(address)).toBe(valid);
  });

  test('codes compare as numbers or text, the countdown defaults to 60', () => {
    expect(sendCodeErrorKey(200017)).toBe('auth_daily_limit_send');
    expect(sendCodeErrorKey('200016')).toBe('common_too_many_requests');
    expect(sendCodeErrorKey('1')).toBe('auth_send_code_failed');
    expect(changePasswordErrorKey('200018')).toBe('auth_incorrect_password');
    expect(changePasswordErrorKey(200022)).toBe('auth_daily_limit_attempts');
    expect([resendSeconds(90), resendSeconds(0), resendSeconds(undefined), resendSeconds('x')]).toEqual([90, 60, 60, 60]);
    expect(emailBindStateOf({ email_bind_state: 'BOUND' })).toBe('BOUND');
    expect(emailBindStateOf(null)).toBe('NOT_BIND');
  });

  test('avatars are PNG or JPEG; zoom stays within 1 to 4; the hole maps into the picture', () => {
    expect(avatarTypeOf({ type: 'image/png', name: 'a' })).toBe('image/png');
    expect(avatarTypeOf({ type: 'image/jpeg', name: 'a' })).toBe('image/jpeg');
    expect(avatarTypeOf({ type: 'image/gif', name: 'a.png' })).toBeNull();
    expect(avatarTypeOf({ type: 'image/webp', name: 'a.webp' })).toBeNull();
    expect(nextZoom(1, 100)).toBe(1);
    expect(nextZoom(1, -100)).toBe(1.08);
    expect(nextZoom(3.98, -100)).toBe(4);
    // a 720 x 720 picture at zoom 1 fills the area at half size: the hole is its middle 480
    expect(holeSource(720, 720, { zoom: 1, x: 0, y: 0 })).toEqual({ sx: 120, sy: 120, size: 480 });
    expect(holeSource(720, 720, { zoom: 2, x: 0, y: 0 })).toEqual({ sx: 240, sy: 240, size: 240 });
  });
});

function fakeApi(overrides: Partial<AccountApi>): AccountApi & { calls: string[] } {
  const calls: string[] = [];
  const record =
    <T,>(name: string, reply: Reply<T>) =>
    async (...args: unknown[]) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      return reply;
    };
  return {
    calls,
    checkEmail: record('check', { code: '0', data: { userType: 'NEW_USER' } }),
    sendCode: record('send', { code: '0', data: { challengeId: 'c1', expireIn: 30 } }),
    verifyCode: record('verify', { code: '0', data: { verifyToken: 'v1' } }),
    resetPasswordLogin: record('reset', { code: '0' }),
    bindEmail: record('bind', { code: '0' }),
    changePasswordLogin: record('change', { code: '0' }),
    setPassword: record('set', { code: '0' }),
    updateProfile: async () => null,
    ...overrides,
  };
}

describe('the code challenge', () => {
  test('counts down from expireIn and allows a resend at 0', async () => {
    vi.useFakeTimers();
    const challenge = createCodeChallenge(fakeApi({}));
    expect(await challenge.send('a@b.co', 'SET_PASSWORD')).toEqual({ ok: true, value: undefined });
    expect(challenge.store.getState()).toMatchObject({ challengeId: 'c1', countdown: 30 });
    expect(challenge.canResend()).toBe(false);
    vi.advanceTimersByTime(29_000);
    expect(challenge.store.getState().countdown).toBe(1);
    vi.advanceTimersByTime(1000);
    expect(challenge.canResend()).toBe(true);
    challenge.reset();
  });

  test('an expired code sends a new one before its text; other failures do not', async () => {
    vi.useFakeTimers();
    let challengeNo = 0;
    const api = fakeApi({
      sendCode: async () => ({ code: '0', data: { challengeId: `c${++challengeNo}` } }),
      verifyCode: async ({ challengeId }) => ({ code: challengeId === 'c1' ? '200014' : '1' }),
    });
    const challenge = createCodeChallenge(api);
    expect(await challenge.verify('a@b.co', '123456', 'BIND_EMAIL')).toEqual({ ok: false, errorKey: 'auth_resend_verification' });
    await challenge.send('a@b.co', 'BIND_EMAIL');
    vi.advanceTimersByTime(10_000);
    expect(await challenge.verify('a@b.co', '123456', 'BIND_EMAIL')).toEqual({ ok: false, errorKey: 'auth_code_expired' });
    expect(challenge.store.getState()).toMatchObject({ challengeId: 'c2', countdown: 60 });
    expect(await challenge.verify('a@b.co', '123456', 'BIND_EMAIL')).toEqual({ ok: false, errorKey: 'auth_invalid_code' });
    expect(challengeNo).toBe(2);
    challenge.reset();
  });

  test('a send without a challenge id, or refused, fails with its text', async () => {
    expect(await createCodeChallenge(fakeApi({ sendCode: async () => ({ code: '0', data: {} }) })).send('a@b.co', 'SET_PASSWORD')).toEqual({ ok: false, errorKey: 'auth_send_code_failed' });
    expect(await createCodeChallenge(fakeApi({ sendCode: async () => ({ code: '200017' }) })).send('a@b.co', 'SET_PASSWORD')).toEqual({ ok: false, errorKey: 'auth_daily_limit_send' });
    const noToken = createCodeChallenge(fakeApi({ verifyCode: async () => ({ code: '0', data: {} }) }));
    await noToken.send('a@b.co', 'SET_PASSWORD');
    expect(await noToken.verify('a@b.co', '1', 'SET_PASSWORD')).toEqual({ ok: false, errorKey: 'auth_verification_failed' });
    noToken.reset();
  });
});

describe('the flows', () => {
  test('passwords leave only as digests', async () => {
    const api = fakeApi({});
    await changePassword(api, 'old password', 'new password');
    await bindEmail(api, 'a@b.co', 'v1', 'new password');
    const sent = api.calls.join('\n');
    expect(sent).not.toContain('old password');
    expect(sent).not.toContain('new password');
    expect(sent).toContain(await passwordDigest('old password'));
    expect(sent).toContain(await passwordDigest('new password'));
  });

  test('linking stops at an address already in use', async () => {
    expect(await checkLinkableEmail(fakeApi({ checkEmail: async () => ({ code: '0', data: { userType: 'OLD_USER' } }) }), 'a@b.co')).toEqual({ ok: false, errorKey: 'auth_email_already_linked' });
    expect(await checkLinkableEmail(fakeApi({ checkEmail: async () => ({ code: 'error' }) }), 'a@b.co')).toEqual({ ok: false, errorKey: 'auth_email_verify_failed' });
    expect(await changePassword(fakeApi({ changePasswordLogin: async () => ({ code: '200018' }) }), 'a', 'b')).toEqual({ ok: false, errorKey: 'auth_incorrect_password' });
  });

  test('the user token a password change answers is not handed on', async () => {
    const post = vi.spyOn(apiClient, 'post').mockResolvedValue({ code: 0, data: { userToken: 'secret-user-token' } });
    expect(await accountApi.changePasswordLogin({ oldPassword: 'a', newPassword: 'b' })).toEqual({ code: '0' });
    expect(await accountApi.resetPasswordLogin({ email: 'a@b.co', verifyToken: 'v', newPassword: 'b' })).toEqual({ code: '0' });
    post.mockRejectedValue({ code: 200018, msg: 'wrong' });
    expect(await accountApi.changePasswordLogin({ oldPassword: 'a', newPassword: 'b' })).toEqual({ code: '200018' });
    post.mockRejectedValue(new Error('Network Error'));
    expect(await accountApi.checkEmail('a@b.co')).toEqual({ code: 'error' });
    expect(post.mock.calls.every(([, , config]) => (config as { skipGlobalBusinessError?: boolean }).skipGlobalBusinessError)).toBe(true);
  });
});
