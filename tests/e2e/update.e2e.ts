import { describe, expect, test } from 'vitest';
import type { AppPage } from './support/app-page.ts';
import { useAppSuite } from './support/app-suite.ts';

const forced = { version: '2.0.0', currentVersion: '1.1.0', notes: 'Security fix', channel: 'stable', mandatoryBlocked: true };
const emit = (app: AppPage, event: string, payload: unknown) =>
  app.page.evaluate(
    ([name, body]) => (window as unknown as { __fakeShell: { emit(e: string, p: unknown): void } }).__fakeShell.emit(name as string, body),
    [event, payload] as const,
  );
const focusedText = (app: AppPage) => app.page.evaluate(() => document.activeElement?.textContent ?? '');

describe('updates in Chromium with a fake shell', () => {
  const { start } = useAppSuite();

  test('a forced update shows the banner on every page and a dialog without "Later"', async () => {
    const answers = { check_update: { value: { update: forced, packageState: 'ready', warning: null } } };
    for (const path of ['/library', '/contactus']) {
      const app = await start(path, { answers });
      const banner = app.page.getByTestId('update-banner');
      await banner.waitFor();
      await expect(banner.textContent()).resolves.toBe('Update required for online features · View update');
      const check = (await app.calls('check_update'))[0];
      expect(check?.payload).toMatchObject({ language: expect.any(String) });
    }

    const app = await start('/library', { answers });
    const banner = app.page.getByTestId('update-banner');
    await banner.focus();
    await banner.press('Enter');
    const dialog = app.page.getByTestId('update-dialog');
    await dialog.waitFor();
    await expect(dialog.locator('button').allTextContents()).resolves.toEqual(['×', 'Restart and update']);
    await expect(dialog.textContent()).resolves.toContain('This update is required to continue using online features.');

    // Focus stays inside: the close button and the install button in turn.
    await expect(focusedText(app)).resolves.toBe('×');
    await app.page.keyboard.press('Tab');
    await expect(focusedText(app)).resolves.toBe('Restart and update');
    await app.page.keyboard.press('Tab');
    await expect(focusedText(app)).resolves.toBe('×');
    await app.page.keyboard.press('Shift+Tab');
    await expect(focusedText(app)).resolves.toBe('Restart and update');

    await app.page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => focusedText(app)).toBe('Update required for online features · View update');
  });

  test('the dialog shows the percent of the offered version from progress events', async () => {
    const app = await start('/library', {
      answers: {
        check_update: { value: { update: forced, packageState: 'none', warning: null } },
        download_update: { hang: true },
      },
    });
    await app.page.getByTestId('update-banner').click();
    const status = app.page.getByTestId('update-status');
    await expect.poll(() => status.getAttribute('data-status')).toBe('downloading');
    await expect(app.page.getByTestId('update-percent').textContent()).resolves.toBe('0%');

    await emit(app, 'folivox://update-download-progress', { version: '9.9.9', downloadedBytes: 900, totalBytes: 1_000 });
    await emit(app, 'folivox://update-download-progress', { version: '2.0.0', downloadedBytes: 524_288, totalBytes: 2_097_152 });
    await expect.poll(() => app.page.getByTestId('update-percent').textContent()).toBe('25%');
    await expect(app.page.getByTestId('update-size').textContent()).resolves.toBe('512 KB / 2.0 MB');
  });

  test('"Restart now" prepares the shell and then installs', async () => {
    const app = await start('/library', {
      answers: {
        check_update: { value: { update: { ...forced, mandatoryBlocked: false }, packageState: 'ready', warning: null } },
        prepare_for_update: { value: null },
        install_update: { hang: true },
      },
    });
    const toast = app.page.getByTestId('update-toast');
    await toast.waitFor();
    await expect(toast.textContent()).resolves.toContain('New version 2.0.0 available');
    await toast.getByRole('button', { name: 'Restart now' }).click();
    await expect.poll(async () => (await app.calls('install_update')).length).toBe(1);
    const order = (await app.calls()).map((call) => call.cmd).filter((cmd) => cmd === 'prepare_for_update' || cmd === 'install_update');
    expect(order).toEqual(['prepare_for_update', 'install_update']);
    await expect(toast.getByRole('button', { name: 'Restart now' }).isDisabled()).resolves.toBe(true);
  });
});
