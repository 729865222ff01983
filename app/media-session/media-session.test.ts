import { describe, expect, test } from 'vitest';
import { createCallQueue, sendsMediaCommands } from './calls.ts';
import { mediaCommandOutcome, subtitleState } from './commands.ts';

describe('media-menu commands', () => {
  test.each([
    ['Linux x86_64', true, false],
    ['Win32', true, false],
    ['MacIntel', true, true],
    ['MacIntel', false, false],
  ])('platform %s in the shell %s sends: %s', (platform, desktop, sends) => {
    expect(sendsMediaCommands(platform, desktop)).toBe(sends);
  });

  test('nothing reaches the shell off a Mac; on a Mac all three arrive in order, past a failure', async () => {
    const sent: string[] = [];
    const send = async (command: string) => {
      // the first call answers last, and fails
      if (!sent.length) await new Promise((resolve) => setTimeout(resolve, 20));
      sent.push(command);
      if (sent.length === 1) throw new Error('refused');
    };
    const linux = createCallQueue('[x]', send, () => sendsMediaCommands('Linux x86_64', true));
    await linux('update_now_playing', {});
    expect(sent).toEqual([]);
    const mac = createCallQueue('[x]', send, () => sendsMediaCommands('MacIntel', true));
    void mac('update_now_playing', {});
    void mac('update_menu_subtitle', {});
    await mac('highlight_menu_subtitle', {});
    expect(sent).toEqual(['update_now_playing', 'update_menu_subtitle', 'highlight_menu_subtitle']);
  });

  test.each([
    ['pause', { active: true, playing: false }, 'ignored'],
    ['play', { active: true, playing: true }, 'ignored'],
    ['pause', { active: true, playing: true }, 'toggle'],
    ['play', { active: true, playing: false }, 'toggle'],
    ['play', { active: false, playing: false }, 'rejected'],
  ] as const)('%s with %o is %s', (action, state, outcome) => {
    expect(mediaCommandOutcome(action, state)).toBe(outcome);
  });

  test('the subtitle is on only while reading, unless switched off; the rate defaults to 1', () => {
    expect(subtitleState({ speakStatus: 'start', paused: false, text: 'A', rate: 1.5 })).toEqual({ enabled: true, paused: false, text: 'A', rate: 1.5 });
    expect(subtitleState({ speakStatus: 'start', menuBarSubtitleEnabled: false, paused: false, text: 'A' })).toMatchObject({ enabled: false, rate: 1 });
    expect(subtitleState({ speakStatus: 'stop', paused: true, text: '' }).enabled).toBe(false);
  });
});
