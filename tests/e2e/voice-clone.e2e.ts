// Cloning a voice on the "My voices" page in Chromium with a fake microphone,
// against the fake service: the recording's 10 s and 20 s rules, the WAV
// capture where no recorder type is supported, demos on the third poll saved
// and listed, microphone failures, and the upload size rule.
import { describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { useAppSuite } from './support/app-suite.ts';
import { pausedPageClock } from './support/page-clock.ts';

const MB = 1_000_000;
// Keeps the microphone streams the page opens, to see that they are released.
const KEEP_STREAMS = `(() => {
  const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  window.__mics = [];
  navigator.mediaDevices.getUserMedia = async (c) => { const s = await open(c); window.__mics.push(s); return s; };
})();`;
const micStates = (page: Page) =>
  page.evaluate(() => (window as unknown as { __mics: MediaStream[] }).__mics.flatMap((s) => s.getTracks().map((t) => t.readyState)));

describe('cloning a voice', () => {
  const suite = useAppSuite({ fakeService: true, bundle: 'e2e', args: ['--use-fake-device-for-media-stream'] });
  const withMicrophone = { context: { permissions: ['microphone'] } };

  async function openDialog(init?: string, clock: 'flowing' | 'paused' = 'flowing'): Promise<Page> {
    const { page } = await suite.start('/library/voices', withMicrophone);
    if (init) {
      await page.addInitScript({ content: init });
      await page.reload();
    }
    if (clock === 'paused') await pausedPageClock(page);
    else await page.clock.install();
    await page.getByTestId('voice-create').click();
    await page.getByTestId('voice-clone').waitFor();
    return page;
  }
  const step = (page: Page) => page.getByTestId('voice-clone').getAttribute('data-step');
  const noticeKey = (page: Page) => page.getByTestId('clone-notice').getAttribute('data-key');
  const uploads = async () => (await suite.service.requests()).filter((r) => r.path === '/api/files/uploads/direct' || r.path === '/api/files/uploads/init');
  const uploadedName = async () => (JSON.parse((await uploads())[0]?.body || '{}') as { fileName?: string }).fileName;

  async function record(page: Page) {
    await page.getByTestId('clone-go-record').click();
    await page.getByTestId('clone-record-start').click();
    await page.getByTestId('clone-record-stop').waitFor();
  }

  test('stop waits for 10 s; at 20 s the recording stops by itself and is uploaded', async () => {
    // Seconds of the recording are the page clock's only, however slowly the steps run.
    const page = await openDialog(KEEP_STREAMS, 'paused');
    await record(page);
    const stop = page.getByTestId('clone-record-stop');
    await page.clock.runFor(8_000);
    expect(await stop.isDisabled()).toBe(true);
    await page.clock.runFor(1_000);
    expect(await page.getByTestId('clone-elapsed').textContent()).toBe('00:09');
    expect(await stop.isDisabled()).toBe(true);
    await page.clock.runFor(1_000);
    await expect.poll(() => stop.isDisabled()).toBe(false);
    expect(await uploads()).toEqual([]);
    await page.clock.runFor(9_000);
    expect(await stop.count()).toBe(1);
    await page.clock.runFor(1_000);
    // the stop and the upload run on their own time
    await page.clock.resume();
    await expect.poll(() => step(page), { timeout: 20_000 }).toBe('confirm');
    expect(await uploadedName()).toMatch(/^recording-\d+\.webm$/);
    expect(await micStates(page)).toEqual(['ended']);
  });

  test('without a supported recorder type the recording is a WAV', async () => {
    const page = await openDialog('MediaRecorder.isTypeSupported = () => false;');
    await record(page);
    await page.clock.runFor(12_000);
    await page.getByTestId('clone-record-stop').click();
    await expect.poll(() => step(page), { timeout: 20_000 }).toBe('confirm');
    expect(await uploadedName()).toMatch(/^recording-\d+\.wav$/);
    await expect.poll(async () => Number(await page.getByTestId('clone-waveform').getAttribute('data-bars'))).toBeGreaterThan(0);
  });

  test('demos ready on the third poll are saved and listed', async () => {
    const page = await openDialog();
    await page.getByTestId('clone-file-input').setInputFiles({ name: 'me.wav', mimeType: 'audio/wav', buffer: Buffer.alloc(4_000, 1) });
    await expect.poll(() => step(page), { timeout: 20_000 }).toBe('confirm');
    await page.getByTestId('clone-start').click();
    await expect.poll(() => step(page)).toBe('cloning');
    const polls = async () => (await suite.service.requests()).filter((r) => r.path === '/api/listening/voices/clones/demos').length;
    await expect.poll(polls).toBe(1);
    await page.clock.runFor(10_000);
    await expect.poll(polls).toBe(2);
    expect(await step(page)).toBe('cloning');
    await page.clock.runFor(10_000);
    await expect.poll(() => step(page)).toBe('success');
    expect(await polls()).toBe(3);
    expect(await page.getByTestId('clone-name').inputValue()).toBe('My Voice');
    await page.getByTestId('clone-name').fill('');
    await page.getByTestId('clone-save').click();
    await expect.poll(() => noticeKey(page)).toBe('voice_enter_name');
    await page.getByTestId('clone-name').fill('Reading voice');
    await page.getByTestId('clone-portrait-2').click();
    await page.getByTestId('clone-save').click();
    await page.getByTestId('voice-clone').waitFor({ state: 'detached' });
    await expect.poll(() => page.getByTestId('voice-title').allTextContents()).toEqual(['Reading voice']);
    const saved = (await suite.service.requests()).find((r) => r.method === 'POST' && r.path === '/api/listening/voices/clones');
    expect(JSON.parse(saved!.body)).toEqual({
      demoVoiceAudio: 'https://static.fake.test/static/file/demo/clone-1-1.wav',
      voiceId: 'clone-1',
      title: 'Reading voice',
      portrait: 'https://static.fake.test/static/file/default/voice_portrait/3.png',
    });
  });

  test.each([
    ['refused access', "navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));", 'voice_mic_permission'],
    [
      'no device',
      "navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('none', 'NotFoundError')); navigator.mediaDevices.enumerateDevices = () => Promise.resolve([]);",
      'voice_mic_not_found',
    ],
  ])('%s shows its text', async (_, init, key) => {
    const page = await openDialog(init);
    await page.getByTestId('clone-go-record').click();
    await page.getByTestId('clone-record-start').click();
    await expect.poll(() => noticeKey(page)).toBe(key);
    expect(await page.getByTestId('clone-record-stop').count()).toBe(0);
  });

  test('a denied browser permission shows the permission text', async () => {
    const { page } = await suite.start('/library/voices');
    await page.getByTestId('voice-create').click();
    await page.getByTestId('clone-go-record').click();
    await page.getByTestId('clone-record-start').click();
    await expect.poll(() => noticeKey(page), { timeout: 10_000 }).toBe('voice_mic_permission');
  });

  test('a 25 MB wav is refused before upload; a 19 MB mkv is uploaded', async () => {
    const page = await openDialog();
    // Made in the page: sending tens of megabytes through the driver is slow.
    const choose = (name: string, size: number, type: string) =>
      page.evaluate(
        ([name, size, type]) => {
          const input = document.querySelector<HTMLInputElement>('[data-testid="clone-file-input"]')!;
          const data = new DataTransfer();
          data.items.add(new File([new Uint8Array(size).fill(7)], name, { type }));
          input.files = data.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
        },
        [name, size, type] as [string, number, string],
      );
    await choose('long.wav', 25 * MB, 'audio/wav');
    await expect.poll(() => noticeKey(page)).toBe('voice_upload_size_limit');
    expect(await step(page)).toBe('selection');
    await choose('notes.txt', 1, 'text/plain');
    await expect.poll(() => noticeKey(page)).toBe('library_import_unsupported_format');
    expect(await uploads()).toEqual([]);
    await choose('talk.mkv', 19 * MB, 'video/x-matroska');
    await expect.poll(() => step(page), { timeout: 60_000 }).toBe('confirm');
    expect(await uploadedName()).toBe('talk.mkv');
  }, 120_000);

  test('a file dropped on the window is uploaded, with the release hint while dragging', async () => {
    const page = await openDialog();
    const drag = (type: string) =>
      page.evaluate((name) => {
        const data = new DataTransfer();
        data.items.add(new File([new Uint8Array(2_000)], 'dropped.m4a', { type: 'audio/mp4' }));
        document.body.dispatchEvent(new DragEvent(name, { dataTransfer: data, bubbles: true, cancelable: true }));
      }, type);
    await drag('dragenter');
    expect(await page.getByTestId('clone-drop-overlay').textContent()).toBe('Release to upload');
    await drag('drop');
    await expect.poll(() => step(page), { timeout: 20_000 }).toBe('confirm');
    expect(await uploadedName()).toBe('dropped.m4a');
    expect(await page.getByTestId('clone-drop-overlay').count()).toBe(0);
  });

  test('My voices lists each status; a failed voice is deleted after confirmation', async () => {
    const clone = (voiceId: string, status: number) => ({ voiceId, ttsId: `t-${voiceId}`, title: `Voice ${voiceId}`, portrait: '', lang: 'zh-CN', demoAudio: '', status });
    await suite.service.request('POST', '/__fake/clones/seed', JSON.stringify({ clones: [clone('a', 1), clone('b', 2), clone('c', 3), clone('d', 4)] }));
    const { page } = await suite.start('/library/voices');
    const rows = page.getByTestId('voice-row');
    await expect.poll(() => rows.count()).toBe(4);
    expect((await rows.allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim())).toEqual([
      'Voice aCN',
      'Voice bCNGenerating',
      'Voice cCNCloning failedDelete',
      'Voice dCNReady to saveSave',
    ]);
    await rows.nth(2).getByTestId('voice-delete').click();
    await page.getByTestId('voice-delete-ok').click();
    await expect.poll(() => page.getByTestId('voice-title').allTextContents()).toEqual(['Voice a', 'Voice b', 'Voice d']);
    const deleted = (await suite.service.requests()).find((r) => r.method === 'DELETE');
    expect([deleted?.path, JSON.parse(deleted?.body ?? '{}')]).toEqual(['/api/listening/voices/clones', { voiceId: 'c' }]);
  });
});
