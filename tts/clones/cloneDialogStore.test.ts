import { beforeEach, describe, expect, test, vi } from 'vitest';

const service = vi.hoisted(() => ({
  createCloneTask: vi.fn(),
  getCloneDemos: vi.fn(),
  createCloneVoice: vi.fn(),
  updateVoice: vi.fn(),
  fetchVoices: vi.fn(),
  uploadFile: vi.fn(),
  report: vi.fn(),
}));

vi.mock('@/core/stores', () => ({
  createCloneTask: service.createCloneTask,
  getCloneDemos: service.getCloneDemos,
  createCloneVoice: service.createCloneVoice,
  useVoiceStore: { getState: () => ({ updateVoice: service.updateVoice, fetchVoices: service.fetchVoices }) },
}));
vi.mock('@/core/transfers', () => ({ uploadFile: service.uploadFile }));
vi.mock('@/core/env', () => ({ buildSettings: () => ({ staticHost: 'https://static.test' }) }));
vi.mock('@/core/telemetry', async () => ({
  normalizeError: (await import('@/core/telemetry/normalize.ts')).normalizeError,
  reportBusinessExceptionNow: service.report,
}));
vi.mock('./waveform.ts', () => ({ waveformPeaks: async () => [1] }));

const { useVoiceCloneStore } = await import('./cloneDialogStore.ts');
const store = () => useVoiceCloneStore.getState();
const demosReady = { code: 0, data: { status: 4, demoVoiceAudio: ['https://static.test/d1.wav'], defaultTitle: '' } };

async function toConfirm() {
  store().open(null, { defaultName: 'Default' });
  await store().chooseFile(new File([new Uint8Array(10)], 'me.mp3'));
  expect(store().step).toBe('confirm');
}

beforeEach(() => {
  vi.useRealTimers();
  for (const fn of Object.values(service)) fn.mockReset();
  service.uploadFile.mockResolvedValue({ remoteFileId: 'file-1' });
  service.createCloneTask.mockResolvedValue({ code: 0, data: { voiceId: 'v1' } });
  service.getCloneDemos.mockResolvedValue(demosReady);
  service.createCloneVoice.mockResolvedValue({ code: 0 });
});

describe('the clone dialog', () => {
  test('a new clone is created from the chosen demo with the default portrait and name', async () => {
    await toConfirm();
    await store().startCloning();
    expect(service.createCloneTask).toHaveBeenCalledWith('file-1');
    expect(store()).toMatchObject({ step: 'success', name: 'Default', chosen: '0' });
    store().setPortrait(6);
    expect(await store().save()).toBe(true);
    expect(service.createCloneVoice).toHaveBeenCalledWith({
      demoVoiceAudio: 'https://static.test/d1.wav',
      voiceId: 'v1',
      title: 'Default',
      portrait: 'https://static.test/static/file/default/voice_portrait/7.png',
    });
    expect(service.fetchVoices).toHaveBeenCalledWith(true);
    expect(store().step).toBe('selection');
  });

  test.each([
    ['no voice id', () => service.createCloneTask.mockResolvedValue({ code: 0, data: {} }), { scene: 'clone_task', voiceId: '' }],
    ['a refused task', () => service.createCloneTask.mockRejectedValue({ code: 260001, message: 'refused' }), { scene: 'clone_task', errorCode: 260001, errorMsg: 'refused' }],
    ['an empty result', () => service.getCloneDemos.mockResolvedValue({ code: 0, data: { status: 4, demoVoiceAudio: [] } }), { scene: 'clone_task', voiceId: 'v1', errorCode: 'EMPTY_RESULT', errorMsg: 'Clone result is empty' }],
    ['a failed clone', () => service.getCloneDemos.mockResolvedValue({ code: 0, data: { status: 3 } }), { scene: 'clone_task', voiceId: 'v1' }],
  ])('%s reports CLONE_FAILED and fails', async (_, arrange, details) => {
    arrange();
    await toConfirm();
    await store().startCloning();
    expect(store().step).toBe('failed');
    expect(service.report).toHaveBeenCalledWith('CLONE_FAILED', expect.objectContaining(details));
  });

  test('a failed save reports its scene and leaves nothing to save', async () => {
    service.createCloneVoice.mockRejectedValue({ code: 500, message: 'down' });
    await toConfirm();
    await store().startCloning();
    expect(await store().save()).toBe(false);
    expect(service.report).toHaveBeenCalledWith('CLONE_FAILED', { scene: 'save_metadata', voiceId: 'v1', errorCode: 500, errorMsg: 'down' });
    expect(store().step).toBe('failed');
    expect(await store().save()).toBe(false);
    expect(service.createCloneVoice).toHaveBeenCalledTimes(1);
  });

  test('a failed upload goes back with its text', async () => {
    service.uploadFile.mockRejectedValue(new Error('network'));
    store().open(null);
    await store().chooseFile(new File(['x'], 'me.wav'));
    expect(store()).toMatchObject({ step: 'selection', notice: { key: 'common_upload_failed' }, fileId: '' });
  });

  test('refusals come before any upload', async () => {
    store().open(null);
    await store().chooseFile(new File(['x'], 'me.ogg'));
    expect(store().notice?.key).toBe('library_import_unsupported_format');
    store().setOwnImage(new File(['x'], 'a.pdf', { type: 'application/pdf' }));
    expect(store().notice?.key).toBe('common_upload_image_only');
    expect(service.uploadFile).not.toHaveBeenCalled();
  });

  test('editing a pending voice saves it with its own sample; editing a saved one updates it', async () => {
    store().open({ id: 'p1', name: 'Pending', status: 4, previewUrl: 'https://static.test/p1.wav', avatarUrl: 'https://static.test/static/file/default/voice_portrait/2.png' });
    expect(store()).toMatchObject({ step: 'success', portraitIndex: 1 });
    await store().save();
    expect(service.createCloneVoice).toHaveBeenCalledWith({
      demoVoiceAudio: 'https://static.test/p1.wav',
      voiceId: 'p1',
      title: 'Pending',
      portrait: 'https://static.test/static/file/default/voice_portrait/2.png',
    });
    store().open({ id: 's1', name: 'Saved', status: 1, avatarUrl: 'https://elsewhere.test/face.jpg' });
    store().setName('Renamed');
    await store().save();
    expect(service.updateVoice).toHaveBeenCalledWith('s1', { title: 'Renamed', portrait: 'https://elsewhere.test/face.jpg' });
  });

  test('an own image is sent as bare Base64', async () => {
    await toConfirm();
    await store().startCloning();
    store().setOwnImage(new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], 'me.png', { type: 'image/png' }));
    await store().save();
    expect(service.createCloneVoice.mock.calls[0]![0].portrait).toBe('iVBORw==');
  });

  test('closing while cloning stops the polls, and late answers change nothing', async () => {
    vi.useFakeTimers();
    service.getCloneDemos.mockResolvedValue({ code: 0, data: { status: 2 } });
    await toConfirm();
    const cloning = store().startCloning();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(service.getCloneDemos).toHaveBeenCalledTimes(2);
    store().close();
    service.getCloneDemos.mockResolvedValue(demosReady);
    await vi.advanceTimersByTimeAsync(60_000);
    await cloning;
    expect(service.getCloneDemos).toHaveBeenCalledTimes(2);
    expect(store()).toMatchObject({ step: 'selection', results: [], voiceId: '' });
    expect(service.report).not.toHaveBeenCalled();
  });
});
