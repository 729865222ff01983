// @vitest-environment jsdom
// The page's static confirmations render through the patch its provider loads.
import '@ant-design/v5-patch-for-react-19';
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { i18nReady } from '@/core/i18n';
import { DriveConnection } from './drive-row.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const computedStyle = window.getComputedStyle.bind(window);
vi.spyOn(window, 'getComputedStyle').mockImplementation((element) => computedStyle(element));

let container: HTMLDivElement;
let root: Root;

beforeEach(async () => {
  await i18nReady;
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  document.body.innerHTML = '';
});

const byTestId = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const buttonNamed = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text);
const waitFor = async <T,>(find: () => T | null | undefined): Promise<T> => {
  for (let i = 0; i < 100; i++) {
    const found = find();
    if (found) return found;
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  }
  throw new Error('not found');
};

describe('the Google Drive row', () => {
  test('not linked: Link Account', async () => {
    const onLink = vi.fn();
    await act(async () => root.render(<DriveConnection drive={{ userInfo: null, disconnect: vi.fn() }} onLink={onLink} />));
    act(() => byTestId('profile-link-account')!.click());
    expect(onLink).toHaveBeenCalledOnce();
    expect(byTestId('profile-unlink')).toBeNull();
  });

  test.each([
    ['Cancel', 0],
    ['Confirm', 1],
  ])('linked: the address and Unlink, which asks first; %s disconnects %i times', async (answer, calls) => {
    const disconnect = vi.fn(async () => {});
    await act(async () => root.render(<DriveConnection drive={{ userInfo: { email: 'reader@example.com' }, disconnect }} onLink={vi.fn()} />));
    expect(byTestId('profile-drive-account')!.textContent).toBe('reader@example.com');
    expect(byTestId('profile-link-account')).toBeNull();
    act(() => byTestId('profile-unlink')!.click());
    const title = await waitFor(() => document.querySelector('[class$="-modal-confirm-title"]'));
    expect(title.textContent).toBe('Unlink Reminder');
    expect(document.querySelector('[class$="-modal-confirm-content"]')!.textContent).toBe(
      "Are you sure you want to disconnect from Google Drive? You won't be able to import files after disconnecting.",
    );
    await act(async () => (await waitFor(() => buttonNamed(answer))).click());
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(disconnect).toHaveBeenCalledTimes(calls);
  });
});
