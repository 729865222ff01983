import { describe, expect, test } from 'vitest';
import { CloneFailure, DEMO_POLL_MS, pollCloneDemos } from './demoPoller.ts';
import { defaultRecordingLocale, languageLabel } from './languages.ts';
import { micErrorKey, pickRecorderType, recordingFileName } from './recorder.ts';
import { recordingTick, startRecordingClock, type RecordingTick } from './recordingClock.ts';
import { checkCloneFile, checkPortraitImage } from './uploadRules.ts';
import { replacementVoice } from './replacement.ts';
import type { TTSVoice } from '@/tts/voices/types.ts';

// A hand-driven clock: intervals and time-outs run only when the test says so.
function manualTimers() {
  let now = 0;
  const pending: { at: number; every?: number; fn: () => void; id: number }[] = [];
  let next = 1;
  return {
    setInterval: (fn: () => void, ms: number) => (pending.push({ at: now + ms, every: ms, fn, id: next }), next++),
    setTimeout: (fn: () => void, ms: number) => (pending.push({ at: now + ms, fn, id: next }), next++),
    clearInterval: (id: unknown) => void pending.splice(0, pending.length, ...pending.filter((p) => p.id !== id)),
    clearTimeout: (id: unknown) => void pending.splice(0, pending.length, ...pending.filter((p) => p.id !== id)),
    async advance(ms: number) {
      const end = now + ms;
      const settle = () => new Promise<void>((resolve) => setImmediate(resolve));
      for (;;) {
        await settle();
        pending.sort((a, b) => a.at - b.at);
        const due = pending[0];
        if (!due || due.at > end) break;
        now = due.at;
        if (due.every) due.at += due.every;
        else pending.shift();
        due.fn();
      }
      now = end;
      await settle();
    },
    get now() {
      return now;
    },
  };
}

describe('the recording clock', () => {
  test.each([
    [0, false, 20],
    [8, false, 12],
    [9, false, 11],
    [10, true, 10],
    [19, true, 1],
  ])('at %i s stop allowed %s, countdown %i', (elapsed, canStop, countdown) => {
    expect(recordingTick(elapsed)).toEqual({ elapsed, canStop, countdown });
  });

  test('stops itself once, when 20 s have passed', async () => {
    const timers = manualTimers();
    const ticks: RecordingTick[] = [];
    const limits: number[] = [];
    startRecordingClock((t) => ticks.push(t), () => limits.push(timers.now), timers);
    await timers.advance(19_999);
    expect(limits).toEqual([]);
    expect(ticks.at(-1)).toMatchObject({ elapsed: 19, countdown: 1 });
    await timers.advance(30_000);
    expect(limits).toEqual([20_000]);
    expect(ticks.map((t) => t.elapsed)).toEqual(Array.from({ length: 21 }, (_, i) => i));
  });

  test('a stopped clock never reaches the limit', async () => {
    const timers = manualTimers();
    const limits: number[] = [];
    const stop = startRecordingClock(() => {}, () => limits.push(1), timers);
    await timers.advance(12_000);
    stop();
    await timers.advance(30_000);
    expect(limits).toEqual([]);
  });
});

describe('demo polling', () => {
  const answers = (...replies: unknown[]) => {
    const asked: number[] = [];
    return {
      asked,
      fetch: (timers: { now: number }) => async () => {
        asked.push(timers.now);
        const reply = replies[Math.min(asked.length - 1, replies.length - 1)];
        if (reply instanceof Error) throw reply;
        return reply as never;
      },
    };
  };
  const waiting = { code: 0, data: { status: 2 } };

  test('asks at once, then every 10 s; ready on the third poll after 20 s', async () => {
    const timers = manualTimers();
    const service = answers(waiting, waiting, { code: 0, data: { status: 4, demoVoiceAudio: ['a.wav', 'b.wav'], defaultTitle: 'Mine' } });
    const result = pollCloneDemos('v1', { fetchDemos: service.fetch(timers), ...timers });
    await timers.advance(3 * DEMO_POLL_MS);
    await expect(result).resolves.toEqual({
      defaultTitle: 'Mine',
      results: [
        { id: '0', audioUrl: 'a.wav', name: 'Mine' },
        { id: '1', audioUrl: 'b.wav', name: 'Mine' },
      ],
    });
    expect(service.asked).toEqual([0, 10_000, 20_000]);
  });

  test.each([
    ['status 3', { code: 0, data: { status: 3 } }, 3],
    ['a non-zero code', { code: 500123, message: 'busy' }, 500123],
    ['ready without audio', { code: 0, data: { status: 4, demoVoiceAudio: [] } }, 'EMPTY_RESULT'],
  ])('%s fails the clone', async (_, reply, code) => {
    const timers = manualTimers();
    const failure = pollCloneDemos('v1', { fetchDemos: answers(reply).fetch(timers), ...timers }).catch((error: unknown) => error);
    await timers.advance(0);
    expect(await failure).toBeInstanceOf(CloneFailure);
    expect(await failure).toMatchObject({ errorCode: code });
  });

  test('a failed request fails; a stopped wait asks no more', async () => {
    const timers = manualTimers();
    await expect(pollCloneDemos('v1', { fetchDemos: answers(new Error('offline')).fetch(timers), ...timers })).rejects.toThrow('offline');
    const service = answers(waiting);
    const controller = new AbortController();
    const stopped = pollCloneDemos('v1', { fetchDemos: service.fetch(timers), signal: controller.signal, ...timers }).catch((error: unknown) => error);
    await timers.advance(10_000);
    controller.abort();
    await timers.advance(60_000);
    expect(await stopped).toMatchObject({ name: 'AbortError' });
    expect(service.asked).toEqual([0, 10_000]);
  });
});

describe('upload rules', () => {
  const MB = 1_000_000;
  test.each([
    ['voice.WAV', 25 * MB, 'voice_upload_size_limit'],
    ['talk.mkv', 19 * MB, null],
    ['exact.mp3', 20_971_520, null],
    ['over.flac', 20_971_521, 'voice_upload_size_limit'],
    ['clip.MOV', 1, null],
    ['notes.txt', 1, 'library_import_unsupported_format'],
    ['noextension', 1, 'library_import_unsupported_format'],
  ])('%s of %i bytes: %s', (name, size, key) => {
    expect(checkCloneFile({ name, size })?.key ?? null).toBe(key);
  });

  test('unsupported formats name the accepted ones', () => {
    expect(checkCloneFile({ name: 'a.ogg', size: 1 })?.values).toEqual({ formats: 'mp3, m4a, wav, flac, mp4, mov, mkv' });
  });

  test.each([
    ['image/png', 2_097_152, null],
    ['image/jpeg', 2_097_153, 'common_upload_image_size'],
    ['application/pdf', 10, 'common_upload_image_only'],
    ['', 10, 'common_upload_image_only'],
  ])('portrait %s of %i bytes: %s', (type, size, key) => {
    expect(checkPortraitImage({ type, size })?.key ?? null).toBe(key);
  });
});

describe('recording choices', () => {
  test.each([
    [['audio/webm;codecs=opus', 'audio/webm', 'audio/mp4'], 'audio/webm;codecs=opus'],
    [['audio/mp4'], 'audio/mp4'],
    [[], null],
  ] as [string[], string | null][])('supported %j picks %s', (supported, type) => {
    expect(pickRecorderType((t) => supported.includes(t))).toBe(type);
  });

  test.each([
    ['NotAllowedError', true, 'voice_mic_permission'],
    ['PermissionDeniedError', true, 'voice_mic_permission'],
    ['SecurityError', true, 'voice_mic_permission'],
    ['NotFoundError', true, 'voice_mic_not_found'],
    ['DevicesNotFoundError', true, 'voice_mic_not_found'],
    ['OverconstrainedError', false, 'voice_mic_not_found'],
    ['OverconstrainedError', true, 'voice_record_failed'],
    ['NotReadableError', true, 'voice_record_failed'],
  ])('%s (inputs listed: %s) shows %s', (name, inputs, key) => {
    expect(micErrorKey(new DOMException('x', name), inputs)).toBe(key);
  });

  test('file names follow the recorded type', () => {
    expect([recordingFileName('audio/mp4', 5), recordingFileName('audio/webm;codecs=opus', 5), recordingFileName('wav', 5)]).toEqual([
      'recording-5.m4a',
      'recording-5.webm',
      'recording-5.wav',
    ]);
  });

  test.each([
    ['zh-TW', 'zh-TW'],
    ['de', 'de-DE'],
    ['zh', 'zh-CN'],
    ['nl-NL', 'en-US'],
    [undefined, 'en-US'],
  ])('interface language %s records in %s', (ui, locale) => {
    expect(defaultRecordingLocale(ui)).toBe(locale);
  });

  test.each([
    ['zh-CN', 'CN'],
    ['en_us', 'US'],
    ['JP', 'JP'],
    ['', 'CN'],
  ])('voice language %j is labelled %s', (lang, label) => {
    expect(languageLabel(lang)).toBe(label);
  });
});

describe('the voice that takes over from a deleted one', () => {
  const voice = (id: string, lang: string, more: Partial<TTSVoice> = {}): TTSVoice => ({ id, name: id, lang, ...more });
  test.each([
    ['the same locale first', [voice('a', 'en-GB'), voice('b', 'en-US')], 'b'],
    ['then the same language', [voice('a', 'de-DE'), voice('b', 'en-GB')], 'b'],
    ['then any other', [voice('a', 'de-DE')], 'a'],
    ['never itself, a clone in the works or a disabled voice', [voice('gone', 'en-US'), voice('c', 'en-US', { isCloneVoice: true, status: 2 }), voice('d', 'en-US', { disabled: true })], null],
  ])('%s', (_, candidates, id) => {
    expect(replacementVoice(voice('gone', 'en-US'), candidates)?.id ?? null).toBe(id);
  });
});
