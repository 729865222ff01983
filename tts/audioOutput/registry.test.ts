import { afterEach, describe, expect, it, vi } from 'vitest';
import { claimAudioOutput, registerAudioOutput, resetAudioOutputForTests } from './registry.ts';

afterEach(() => resetAudioOutputForTests());

describe('audio output', () => {
  it('a claim pauses the other keys only, past a pause that fails', async () => {
    const panel = vi.fn();
    const broken = vi.fn(() => {
      throw new Error('gone');
    });
    const rejected = vi.fn(() => Promise.reject(new Error('late')));
    const preview = vi.fn();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    registerAudioOutput('book-tts:b1', panel);
    registerAudioOutput('ai-podcast-player', broken);
    registerAudioOutput('ai-podcast-player', rejected);
    registerAudioOutput('translation-audio-preview', preview);
    claimAudioOutput('translation-audio-preview');
    await Promise.resolve();
    expect([panel.mock.calls.length, broken.mock.calls.length, rejected.mock.calls.length, preview.mock.calls.length]).toEqual([1, 1, 1, 0]);
    expect(log.mock.calls.map((c) => c[0])).toEqual(['Pause previous audio failed:', 'Pause previous audio failed:']);
    log.mockRestore();
  });

  it('an unregistered player is no longer paused', () => {
    const pause = vi.fn();
    registerAudioOutput('book-tts:b1', pause)();
    claimAudioOutput('translation-audio-preview');
    expect(pause).not.toHaveBeenCalled();
  });
});
