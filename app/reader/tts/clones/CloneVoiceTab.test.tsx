// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appEventBus, AppEvents } from '@/core/events';
import { i18nReady } from '@/core/i18n';
import { useVoiceStore, type CloneVoice } from '@/core/stores';
import { useTTSVoiceListStore, type TTSVoice } from '@/tts/voices';
import { CloneVoiceTab } from './CloneVoiceTab.tsx';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const computedStyle = window.getComputedStyle.bind(window);
vi.spyOn(window, 'getComputedStyle').mockImplementation((element) => computedStyle(element));

const clone = (voiceId: string, lang: string): CloneVoice => ({ voiceId, ttsId: `t-${voiceId}`, title: voiceId, lang, status: 1 });
const service = (id: string, lang: string): TTSVoice => ({ id, name: id, lang, voiceEngine: id });

let container: HTMLDivElement;
let root: Root;
let removed: string[];
let messages: unknown[];
const listener = (event: { detail: unknown }) => void messages.push(event.detail);

beforeEach(async () => {
  await i18nReady;
  removed = [];
  messages = [];
  appEventBus.on(AppEvents.globalMessage, listener);
  useVoiceStore.setState({
    voices: [clone('mine', 'en-US'), clone('other', 'de-DE')],
    isInitialized: true,
    removeVoice: async (voiceId: string) => {
      removed.push(voiceId);
      useVoiceStore.setState({ voices: useVoiceStore.getState().voices.filter((v) => v.voiceId !== voiceId) });
    },
  });
  useTTSVoiceListStore.getState().setVoices({ edgeVoices: [service('svc-de', 'de-DE'), service('svc-en', 'en-GB')], webVoices: [] });
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
});

afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
  document.body.innerHTML = '';
  appEventBus.off(AppEvents.globalMessage, listener);
});

async function deleteVoice(voiceId: string, props: { playing: boolean; selected: TTSVoice | null; onSelect(v: TTSVoice): void }) {
  await act(async () => root.render(<CloneVoiceTab bookKey="b1" playing={props.playing} selectedVoice={props.selected} onSelectVoice={props.onSelect} />));
  const row = container.querySelector(`[data-voice-id="${voiceId}"]`)!;
  await act(async () => (row.querySelector('[data-testid="voice-menu"]') as HTMLElement).click());
  const item = [...document.querySelectorAll<HTMLElement>('.ant-dropdown-menu-item')].find((el) => el.textContent === 'Delete')!;
  await act(async () => item.click());
  const ok = document.querySelector<HTMLElement>('[data-testid="voice-delete-ok"]');
  if (ok) await act(async () => ok.click());
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

const selected: TTSVoice = { id: 'mine', voiceId: 'mine', name: 'mine', lang: 'en-US', isCloneVoice: true, status: 1 };

// Opening the menu and the dialog in jsdom is a second or two of work alone,
// many more beside a whole run's other workers: no test here waits on time.
describe("the picker's clone tab", { timeout: 60_000 }, () => {
  test('the voice reading now is not deleted while playing', async () => {
    const onSelect = vi.fn();
    await deleteVoice('mine', { playing: true, selected, onSelect });
    expect(removed).toEqual([]);
    expect(messages).toContainEqual(expect.objectContaining({ content: 'This voice is reading now and cannot be deleted' }));
    expect(onSelect).not.toHaveBeenCalled();
  });

  test('deleting the chosen voice hands the book to one of the same language', async () => {
    const onSelect = vi.fn();
    await deleteVoice('mine', { playing: false, selected, onSelect });
    expect(removed).toEqual(['mine']);
    expect(onSelect).toHaveBeenCalledWith(expect.objectContaining({ id: 'svc-en' }));
  });

  test('deleting another voice leaves the choice alone, even while playing', async () => {
    const onSelect = vi.fn();
    await deleteVoice('other', { playing: true, selected, onSelect });
    expect(removed).toEqual(['other']);
    expect(onSelect).not.toHaveBeenCalled();
  });
});
