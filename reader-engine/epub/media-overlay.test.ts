// @vitest-environment jsdom
import { beforeEach, describe, expect, test } from 'vitest';
import type { AudioLike, OverlayItem } from './index.ts';
import { parseClock } from './metadata.ts';
import { blobs, openFixture } from './testing/helpers.ts';

class FakeAudio implements AudioLike {
  currentTime = 0;
  volume = 1;
  playbackRate = 1;
  playing = false;
  #listeners = new Map<string, (() => void)[]>();
  constructor(public src: string) {}
  play() {
    this.playing = true;
  }
  pause() {
    this.playing = false;
  }
  addEventListener(type: string, listener: () => void) {
    this.#listeners.set(type, [...(this.#listeners.get(type) ?? []), listener]);
  }
  at(time: number) {
    this.currentTime = time;
    for (const l of this.#listeners.get('timeupdate') ?? []) l();
  }
}

async function player() {
  const book = await openFixture('epub3.epub');
  const audios: FakeAudio[] = [];
  book.createAudio = (src) => {
    const audio = new FakeAudio(src);
    audios.push(audio);
    return audio;
  };
  const overlay = book.getMediaOverlay();
  const events: string[] = [];
  for (const type of ['highlight', 'unhighlight']) {
    overlay.addEventListener(type, (e) => events.push(`${type} ${(e as CustomEvent<OverlayItem>).detail.text.split('#')[1]}`));
  }
  return { book, overlay, audios, events };
}

beforeEach(() => blobs.reset());

test.each([
  ['0:00:04.500', 4.5],
  ['01:30', 90],
  ['2h', 7200],
  ['1.5min', 90],
  ['2500ms', 2.5],
  ['3s', 3],
  ['7', 7],
  ['', 0],
])('clock value %s is %d s', (value, seconds) => {
  expect(parseClock(value)).toBe(seconds);
});

// Opens a whole book with its audio: seconds on a busy machine.
describe('media overlay player', { timeout: 30_000 }, () => {
  test('highlights follow the SMIL order as the audio plays, then the book runs out', async () => {
    const { overlay, audios, events } = await player();
    await overlay.start(0);
    expect(audios).toHaveLength(1);
    expect(blobs.live.get(audios[0]!.src)!.type).toBe('audio/wav');
    audios[0]!.at(0.5);
    audios[0]!.at(1.2);
    audios[0]!.at(2.6);
    audios[0]!.at(4);
    await new Promise((r) => setTimeout(r, 0));
    expect(events).toEqual(['highlight c1', 'unhighlight c1', 'highlight c1p1', 'unhighlight c1p1', 'highlight c1p2', 'unhighlight c1p2']);
    expect(blobs.live.size).toBe(0);
  });

  test('start honours the test; prev, next, volume and rate', async () => {
    const { overlay, audios, events } = await player();
    await overlay.start(0, (item) => item.text.endsWith('#c1p1'));
    overlay.setVolume(0.5);
    overlay.setRate(1.5);
    expect([audios[0]!.volume, audios[0]!.playbackRate]).toEqual([0.5, 1.5]);
    await overlay.next();
    expect(audios[0]!.currentTime).toBe(2.5);
    await overlay.prev();
    await overlay.prev();
    expect(events).toEqual(['highlight c1p1', 'unhighlight c1p1', 'highlight c1p2', 'unhighlight c1p2', 'highlight c1p1', 'unhighlight c1p1', 'highlight c1']);
    overlay.pause();
    expect(audios[0]!.playing).toBe(false);
    overlay.stop();
    expect(events.at(-1)).toBe('unhighlight c1');
  });

  test('audio that cannot load is reported', async () => {
    const { book, overlay } = await player();
    book.transformTarget.addEventListener('load', (e) => {
      const detail = (e as CustomEvent<{ type: string; allow: boolean }>).detail;
      if (detail.type.startsWith('audio/')) detail.allow = false;
    });
    const errors: string[] = [];
    overlay.addEventListener('error', (e) => errors.push((e as CustomEvent<Error>).detail.message));
    await overlay.start(0);
    expect(errors).toEqual(['Failed to load OEBPS/text/audio/silence.wav']);
  });
});
