// The settings page in Chromium, signed in, against the fake service:
// passwords leave only as digests and the answered user token is kept
// nowhere, an expired code is re-sent before its text shows, "Delete
// Account" hands over to the web profile pages, and the avatar arrives as a
// 512 x 512 part.
import { createHash } from 'node:crypto';
import { resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';
import { serviceContextAnswer } from './support/service-context.ts';

const ACCOUNT = 'acc-profile';
const signedIn = {
  status: 'authenticated',
  profile: { id: 'profile-2', kind: 'account', accountId: ACCOUNT, displayName: 'Ann', createdAt: 1, updatedAt: 1, lastActivatedAt: 1 },
  accountId: ACCOUNT,
  displayName: 'Ann',
  accessExpiresAt: null,
  error: null,
};
const sha256 = (text: string) => createHash('sha256').update(text).digest('hex');

describe('the settings page', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e' });

  async function open(extra: Record<string, unknown> = {}): Promise<AppPage> {
    const app = await suite.start('/library/profiles', {
      answers: {
        get_auth_state: { value: signedIn },
        ensure_desktop_guest: { value: signedIn },
        get_api_session: { value: { database: ACCOUNT, generation: 1, profileId: 'profile-2' } },
        get_webview_request_context: serviceContextAnswer(suite.service.baseUrl, { account: true, token: 'account-token' }),
        ...extra,
      },
    });
    await app.page.getByTestId('profile-account').waitFor({ timeout: 20_000 });
    await app.page.getByTestId('profile-reader-id').waitFor();
    return app;
  }

  const sent = async (path: string) => (await suite.service.requests()).filter((r) => r.path === path);

  test('a password change sends digests only and keeps no user token', async () => {
    const app = await open();
    const { page } = app;
    await page.getByTestId('profile-password').click();
    await page.getByTestId('account-current-password').fill('old password 1');
    await page.getByTestId('account-new-password').fill('short');
    expect(await page.getByTestId('account-save').isDisabled()).toBe(true);
    await page.getByTestId('account-new-password').fill('new password 2');
    await page.getByTestId('account-save').click();
    await page.getByText('Password changed successfully').waitFor();
    const [change] = await sent('/api/users/email/changePasswordLogin');
    expect(JSON.parse(change!.body)).toEqual({ oldPassword: sha256('old password 1'), newPassword: sha256('new password 2') });
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage, ...sessionStorage }));
    expect(storage).not.toContain('fake-user-token');
    expect(JSON.stringify(await app.logEvents())).not.toContain('fake-user-token');
    expect(JSON.stringify(await app.logEvents())).not.toContain('new password 2');
  });

  test('an expired code is sent again before its text shows', async () => {
    const { page } = await open();
    await page.getByTestId('profile-password').click();
    await page.getByTestId('account-forgot').click();
    await page.getByTestId('account-code').waitFor();
    expect(await page.getByTestId('account-resend').textContent()).toMatch(/Resend email \(\d+s\)/);
    await page.getByTestId('account-code').fill('000000');
    await page.getByTestId('account-continue').click();
    await page.getByText('Code expired. A new code has been sent.').waitFor();
    const sends = await sent('/api/users/email/sendCode');
    const verify = await sent('/api/users/email/verifyCode');
    expect(sends).toHaveLength(2);
    expect(sends[1]!.seq).toBeGreaterThan(verify[0]!.seq);
    expect(JSON.parse(sends[1]!.body)).toEqual({ email: 'ann@fake.test', scene: 'RESET_PASSWORD_LOGIN' });
  });

  test('"Delete Account" opens the web profile pages and deletes nothing', async () => {
    const app = await open({ open_service_profiles: { value: null } });
    await app.page.getByTestId('profile-delete-account').click();
    await app.page.getByTestId('delete-account-ok').click();
    await app.page.getByText('Accounts are deleted on your web profile page, which is now open in your browser.').waitFor();
    expect(await app.calls('open_service_profiles')).toHaveLength(1);
    expect(await app.calls('logout_account')).toHaveLength(0);
    expect(await app.page.evaluate(() => location.pathname)).toBe('/library/profiles');
  });

  test('a nickname with an emoji is refused unsent; the avatar goes as a 512 x 512 PNG part', async () => {
    const { page } = await open();
    await page.getByTestId('profile-nickname').click();
    await page.getByTestId('nickname-input').fill('Ann 📚');
    await page.getByTestId('nickname-save').click();
    await page.getByTestId('nickname-error').getByText('Emojis are not supported').waitFor();
    await page.keyboard.press('Escape');
    await page.getByTestId('profile-avatar-input').setInputFiles(resolve('public/media-artwork.png'));
    await page.getByTestId('avatar-confirm').click({ timeout: 10_000 });
    await expect
      .poll(async () => JSON.parse((await suite.service.request('GET', '/__fake/account/profile-updates')).body).data, { timeout: 10_000 })
      .toEqual([[expect.objectContaining({ name: 'avatar', filename: 'avatar-crop.png', contentType: 'image/png', width: 512, height: 512 })]]);
    expect(await sent('/api/users/profile/update')).toHaveLength(1);
  });
});
