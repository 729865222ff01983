// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { i18nReady } from '@/core/i18n';
import { createUpdateController, type UpdateController } from './controller.ts';
import { DesktopUpdateProvider, OUTSIDE_PROVIDER_MESSAGE, useDesktopUpdate } from './DesktopUpdateProvider.tsx';
import type { UpdateCheckReply } from './types.ts';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: ReturnType<typeof createRoot>;

beforeEach(async () => {
  await i18nReady;
  vi.spyOn(console, 'info').mockImplementation(() => {});
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  vi.restoreAllMocks();
});

function controllerFor(reply: UpdateCheckReply, install: () => Promise<unknown> = async () => {}): UpdateController {
  return createUpdateController({
    client: {
      check: async () => reply,
      download: async () => {},
      prepareForInstall: async () => {},
      install,
      listenProgress: async () => () => {},
    },
    runShutdownTasks: async () => {},
    appVersion: async () => '1.1.0',
    language: () => 'en',
    events: null,
    timers: { setInterval: () => 0, clearInterval: () => {} },
  });
}

const blocked = { update: { version: '2.0.0', notes: '  Security fix  ', mandatoryBlocked: true }, packageState: 'ready' };
const $ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const buttons = () => [...($('update-dialog')?.querySelectorAll('button') ?? [])].map((b) => b.textContent);
const press = (key: string, shiftKey = false) =>
  act(async () => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true }));
  });

async function mount(controller: UpdateController) {
  await act(async () =>
    root.render(
      <DesktopUpdateProvider controller={controller}>
        <button type="button" id="outside">
          page
        </button>
      </DesktopUpdateProvider>,
    ),
  );
  // The views are loaded lazily: let the loaded module render.
  await act(async () => {
    await import('./UpdateViews.tsx');
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe('forced update', () => {
  test('the banner opens a dialog without "Later"', async () => {
    await mount(controllerFor(blocked));
    expect($('update-banner')?.textContent).toBe('Update required for online features · View update');
    await act(async () => $('update-banner')!.click());
    expect($('update-banner')!.hidden).toBe(true);
    expect($('update-toast')).toBeNull();
    expect(buttons()).toEqual(['×', 'Restart and update']);
    expect($('update-dialog')!.textContent).toContain('This update is required to continue using online features.');
    expect($('update-dialog')!.textContent).toContain('Security fix');
  });

  test('Tab cycles inside the dialog, Escape closes it and focus returns', async () => {
    await mount(controllerFor(blocked));
    const banner = $('update-banner')!;
    banner.focus();
    await act(async () => banner.click());
    const [close, install] = [...$('update-dialog')!.querySelectorAll('button')];
    expect(document.activeElement).toBe(close);
    await press('Tab');
    expect(document.activeElement).toBe(install);
    await press('Tab');
    expect(document.activeElement).toBe(close);
    await press('Tab', true);
    expect(document.activeElement).toBe(install);
    const frame = vi.spyOn(window, 'requestAnimationFrame').mockImplementation((fn) => {
      fn(0);
      return 0;
    });
    await press('Escape');
    expect($('update-dialog')).toBeNull();
    expect(banner.hidden).toBe(false);
    expect(document.activeElement).toBe(banner);
    frame.mockRestore();
  });

  test('Escape does nothing while installing', async () => {
    const controller = controllerFor(blocked, () => new Promise(() => {}));
    await mount(controller);
    await act(async () => $('update-banner')!.click());
    await act(async () => void controller.install());
    expect($('update-status')?.dataset.status).toBe('restarting');
    await press('Escape');
    expect($('update-dialog')).not.toBeNull();
  });
});

test('the toast offers the restart once the package is ready', async () => {
  await mount(controllerFor({ update: { version: '2.0.0' }, packageState: 'ready' }));
  const toast = $('update-toast')!;
  expect(toast.textContent).toContain('New version 2.0.0 available');
  expect(toast.textContent).toContain('Update downloaded. Restart to use the new version.');
  expect(toast.textContent).toContain('No release notes are available for this update.');
  await act(async () => toast.querySelector('button')!.click());
  expect($('update-toast')).toBeNull();
});

test('useDesktopUpdate outside the provider fails', async () => {
  function Reader() {
    useDesktopUpdate();
    return null;
  }
  vi.spyOn(console, 'error').mockImplementation(() => {});
  await expect(act(async () => root.render(<Reader />))).rejects.toThrow(OUTSIDE_PROVIDER_MESSAGE);
});
